import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";

function PageRoot() {
  return <div className="app" />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageRoot />
  </StrictMode>,
);
