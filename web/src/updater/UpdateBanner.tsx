// The strip at the top of every screen that shows an update on its way: an announced version is installed
// at once, without waiting for the member; a failed check shows nothing.
import { useEffect } from "react";
import { IconRefresh } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { useUpdater, type UpdateState } from "./useUpdater";

export function UpdateBanner() {
  const { state, install, relaunch } = useUpdater(true);
  const status = state.status;

  useEffect(() => {
    if (status === "available") void install();
  }, [status, install]);

  return <UpdateStrip state={state} onInstall={install} onRelaunch={relaunch} />;
}

export interface UpdateStripProps {
  state: UpdateState;
  onInstall: () => void;
  onRelaunch: () => void;
}

/** What the banner draws for one update state. */
export function UpdateStrip({ state, onInstall, onRelaunch }: UpdateStripProps) {
  const { t } = useTexts();
  let body;
  switch (state.status) {
    case "idle":
    case "checking":
    case "uptodate":
      return null;
    case "available":
      body = (
        <>
          <span>{t("upd.available", { v: state.version })}</span>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => onInstall()}>
            {t("upd.now")}
          </button>
        </>
      );
      break;
    case "downloading":
      body = (
        <>
          <span>{t("upd.downloading", { v: state.version })}</span>
          <div className="bar">
            <div className="bar-fill" style={{ width: `${state.pct}%` }} />
          </div>
          <span className="muted small">{state.pct}%</span>
        </>
      );
      break;
    case "ready":
      body = (
        <>
          <span>{t("upd.ready", { v: state.version })}</span>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => onRelaunch()}>
            <IconRefresh size={14} /> {t("upd.restart")}
          </button>
        </>
      );
      break;
    case "error":
      body = <span className="muted small">{t("upd.error", { msg: state.message })}</span>;
      break;
  }
  return <div className={"update-banner " + (state.status === "ready" ? "is-ready" : "")}>{body}</div>;
}
