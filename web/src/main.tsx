import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { FLAVOR } from "./api/api";
import { TextProvider } from "./i18n/i18n";
import { PageRoot } from "./root/PageRoot";
import "./styles.css";

// The accent colours follow the flavor, so mark the document before the first paint.
if (FLAVOR) document.documentElement.setAttribute("data-flavor", FLAVOR);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <TextProvider>
      <PageRoot />
    </TextProvider>
  </StrictMode>,
);
