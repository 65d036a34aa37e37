// The setup guide at the top of the Lives page: one card per platform until its setup is done.
import type { ReactNode } from "react";
import { PLATFORMS } from "../api/api";
import type { AccountController } from "../accounts/usePlatformAccount";
import { PlatformGlyph, Spinner } from "../components/components";
import { IconBolt } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { ClaimFlow } from "./ClaimFlow";
import { hasWatch, isClaimMode, isSetupDone } from "./setupDone";
import { StepItem, stepStates } from "./StepItem";

export { isSetupDone };

export interface SetupCardProps {
  ctl: AccountController;
  token: string;
  onLater: () => void;
}

export function SetupCard({ ctl, token, onLater }: SetupCardProps) {
  const { t } = useTexts();
  const s = ctl.status;
  if (s === null || isSetupDone(ctl)) return null;
  const p = ctl.platform;
  const name = PLATFORMS[p].label;
  const oauth = s.oauthConfigured === true;

  const waitingLine = ctl.waiting ? (
    <div className="waiting-line">
      <Spinner size={14} /> {t("setup.waiting", { name })}
    </div>
  ) : null;
  const warning = oauth ? null : <div className="notice notice-warn">{t("plat.notConfigured", { name })}</div>;

  type Step = { id: string; done: boolean; title: string; body: (active: boolean) => ReactNode };
  const connectStep: Step = {
    id: "connect",
    done: s.connected === true,
    title: t("setup.connectTitle", { name }),
    body: (active) => (
      <>
        <p className="muted">{t("setup.connectDesc", { name })}</p>
        {active ? (
          <>
            {warning}
            <button type="button" className={`btn btn-lg btn-${p}`} disabled={!oauth} onClick={() => void ctl.connect()}>
              <IconBolt /> {t("setup.connectBtn", { name })}
            </button>
            {waitingLine}
          </>
        ) : null}
      </>
    ),
  };
  const googleStep: Step = {
    id: "google",
    done: hasWatch(s),
    title: t("setup.googleTitle"),
    body: (active) => (
      <>
        <p className="muted">{t("setup.googleDesc", { name })}</p>
        {active ? (
          <>
            {warning}
            <button type="button" className={`btn btn-lg btn-${p}`} disabled={!oauth} onClick={() => void ctl.signIn()}>
              <PlatformGlyph platform={p} size={18} /> {t("plat.watchSignIn")}
            </button>
            {waitingLine}
          </>
        ) : null}
      </>
    ),
  };
  const channelStep: Step = {
    id: "channel",
    done: s.connected === true,
    title: t("setup.channelTitle", { name }),
    body: (active) =>
      active ? (
        <ClaimFlow token={token} platform={p} onLinked={() => void ctl.refresh()} />
      ) : (
        <p className="muted">{t("setup.channelDesc")}</p>
      ),
  };
  const openStep: Step = {
    id: "open",
    done: false,
    title: t("setup.openTitle"),
    body: () => <p className="muted">{t("setup.openDesc")}</p>,
  };

  const steps = isClaimMode(s) ? [googleStep, channelStep, openStep] : [connectStep, openStep];
  const states = stepStates(steps.map((x) => x.done));

  return (
    <section className={`card setup plat-card-${p}`}>
      <div className="card-head">
        <span className={`icon-badge plat-${p}`}>
          <PlatformGlyph platform={p} />
        </span>
        <div className="grow">
          <h2>{t("setup.title", { name })}</h2>
          <p className="muted">{t("setup.why")}</p>
        </div>
        <button type="button" className="btn btn-ghost btn-sm" title={t("setup.laterHint")} onClick={onLater}>
          {t("setup.later")}
        </button>
      </div>
      <ol className="steps">
        {steps.map((x, i) => (
          <StepItem key={x.id} n={i + 1} state={states[i]} title={x.title}>
            {x.body(states[i] === "active")}
          </StepItem>
        ))}
      </ol>
      {ctl.err ? <p className="form-err">{ctl.err}</p> : null}
    </section>
  );
}
