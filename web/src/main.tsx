import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { FLAVOR } from "./api/api";
import { isInsideHost } from "./bridge/core";
import { closeAllLiveViews } from "./bridge/liveViews";
import { TextProvider } from "./i18n/i18n";
import { PageRoot } from "./root/PageRoot";
import "./styles.css";

// The accent colours follow the flavor, so mark the document before the first paint.
if (FLAVOR) document.documentElement.setAttribute("data-flavor", FLAVOR);

// Live views outlive the page that opened them: after a reload (the memory watch's, or a renderer's
// recovery) the old page's views would play on over whatever this page shows first, the sign-in screen
// included. They go before this page opens any of its own.
if (isInsideHost()) closeAllLiveViews().catch(() => {});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <TextProvider>
      <PageRoot />
    </TextProvider>
  </StrictMode>,
);
