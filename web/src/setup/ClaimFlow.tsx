// Proving that a channel is the member's own: a verification code that the member puts in the channel's
// description, then a check by the backend.
import { useEffect, useRef, useState } from "react";
import { fetchClaim, PLATFORMS, submitClaim, verifyClaim, type PlatformKey } from "../api/api";
import { errorText } from "../bridge/core";
import { openInSignInWindow } from "../accounts/signInWindow";
import { AccountLine, Spinner } from "../components/components";
import { IconCheck, IconCopy, IconExternal } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { StepItem, type StepState } from "./StepItem";

export interface ClaimFlowProps {
  token: string;
  platform: PlatformKey;
  onLinked: () => void;
}

export interface PendingClaim {
  code: string;
  channel: { id?: string; slug?: string; displayName?: string; avatar?: string; url?: string };
}

const COPIED_MS = 2_000;
const STUDIO = "https://studio.youtube.com";

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : undefined);

/** A backend's `pending` that is no object is no claim. */
export function pendingFrom(v: unknown): PendingClaim | null {
  if (!isRecord(v)) return null;
  const ch = isRecord(v.channel) ? v.channel : {};
  return {
    code: text(v.code) ?? "",
    channel: { id: text(ch.id), slug: text(ch.slug), displayName: text(ch.displayName), avatar: text(ch.avatar), url: text(ch.url) },
  };
}

/** The channel's details page in YouTube Studio, or the Studio's home without a claim. */
export function studioUrl(pending: PendingClaim | null): string {
  const id = pending?.channel.id;
  return id ? `${STUDIO}/channel/${encodeURIComponent(id)}/editing/details` : `${STUDIO}/`;
}

export function ClaimFlow({ token, platform, onLinked }: ClaimFlowProps) {
  const { t } = useTexts();
  const [input, setInput] = useState("");
  const [pending, setPending] = useState<PendingClaim | null>(null);
  const [busy, setBusyState] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState("");
  const s = useRef({ busy: false, alive: true, changes: 0, copyTimer: undefined as ReturnType<typeof setTimeout> | undefined });

  useEffect(() => {
    const st = s.current;
    st.alive = true;
    return () => {
      st.alive = false;
      clearTimeout(st.copyTimer);
    };
  }, []);

  // The backend keeps the pending claim: coming back shows the same code. A lookup that answers after
  // the member submitted or dismissed a claim is out of date.
  useEffect(() => {
    const st = s.current;
    const asked = st.changes;
    let live = true;
    fetchClaim(token, platform).then(
      (r) => {
        if (live && st.changes === asked) setPending(pendingFrom(r.pending));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [token, platform]);

  const setBusy = (on: boolean) => {
    s.current.busy = on;
    if (s.current.alive) setBusyState(on);
  };

  const start = async () => {
    const channel = input.trim();
    if (s.current.busy || channel === "") return;
    setError("");
    setBusy(true);
    try {
      const r = await submitClaim(token, platform, channel);
      if (s.current.alive) {
        s.current.changes++;
        setPending(pendingFrom(r.pending));
      }
    } catch (e) {
      if (s.current.alive) setError(errorText(e));
    }
    setBusy(false);
  };

  const copy = async () => {
    if (!pending) return;
    try {
      await navigator.clipboard.writeText(pending.code);
    } catch {
      return; // a refused or missing clipboard shows nothing
    }
    if (!s.current.alive) return;
    setCopied(true);
    clearTimeout(s.current.copyTimer);
    s.current.copyTimer = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const verify = async () => {
    if (s.current.busy) return;
    setError("");
    setBusy(true);
    try {
      await verifyClaim(token, platform);
      if (s.current.alive) onLinked();
    } catch (e) {
      if (s.current.alive) setError(errorText(e));
    }
    setBusy(false);
  };

  const other = () => {
    s.current.changes++;
    setPending(null);
    setError("");
  };

  const openStudio = () => {
    openInSignInWindow(platform, studioUrl(pending)).catch((e) => {
      if (s.current.alive) setError(errorText(e));
    });
  };

  const states: StepState[] = pending ? ["done", "active", "active", "active"] : ["active", "todo", "todo", "todo"];
  const name = PLATFORMS[platform].label;
  const err = error ? <p className="form-err">{error}</p> : null;

  return (
    <ol className="steps steps-sm claim-flow">
      <StepItem n={1} state={states[0]} title={t("plat.claimStepLink", { name })}>
        {pending ? (
          <div className="row-gap">
            {pending.channel.slug ? (
              <AccountLine
                acc={{ platform, slug: pending.channel.slug, avatar: pending.channel.avatar, url: pending.channel.url }}
              />
            ) : (
              <code>{pending.channel.id}</code>
            )}
            <button type="button" className="btn btn-sm btn-ghost" onClick={other}>
              {t("plat.claimOther")}
            </button>
          </div>
        ) : (
          <>
            <div className="field-row">
              <input
                type="text"
                value={input}
                placeholder={t("plat.claimPlaceholder")}
                spellCheck={false}
                onChange={(e) => setInput(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void start();
                }}
              />
              <button
                type="button"
                className={`btn btn-${platform}`}
                disabled={busy || input.trim() === ""}
                onClick={() => void start()}
              >
                {busy ? (
                  <>
                    <Spinner size={14} /> {t("plat.claimSearching")}
                  </>
                ) : (
                  t("plat.claimStart")
                )}
              </button>
            </div>
            <p className="muted small">{t("plat.claimFormats")}</p>
            {err}
          </>
        )}
      </StepItem>
      <StepItem n={2} state={states[1]} title={t("plat.claimStep1")}>
        {pending ? (
          <div className="row-gap">
            <code className="claim-code">{pending.code}</code>
            <button type="button" className="btn btn-secondary" onClick={() => void copy()}>
              {copied ? <IconCheck size={14} /> : <IconCopy size={14} />} {copied ? t("plat.claimCopied") : t("plat.claimCopy")}
            </button>
          </div>
        ) : null}
      </StepItem>
      <StepItem n={3} state={states[2]} title={t("plat.claimStep2")}>
        {pending ? (
          <button type="button" className="btn btn-secondary" onClick={openStudio}>
            <IconExternal size={13} /> {t("plat.claimOpenStudio")}
          </button>
        ) : null}
      </StepItem>
      <StepItem n={4} state={states[3]} title={t("plat.claimStep3")}>
        {pending ? (
          <>
            <button type="button" className={`btn btn-${platform}`} disabled={busy} onClick={() => void verify()}>
              {busy ? (
                <>
                  <Spinner size={14} /> {t("plat.claimChecking")}
                </>
              ) : (
                <>
                  <IconCheck size={14} /> {t("plat.claimVerify")}
                </>
              )}
            </button>
            {err}
            <p className="muted small">{t("plat.claimAfter")}</p>
          </>
        ) : null}
      </StepItem>
    </ol>
  );
}
