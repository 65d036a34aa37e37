import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { swapAction } from "../api/api";
import { Avatar, Spinner } from "../components/components";
import { IconCheck, IconClose, IconExternal } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { fmt } from "./PartnerParts";
import { needsMyAction, partnerChannelUrl, swapStep, type Swap, type SwapActionName } from "./rules";

interface InFlight {
  id: Swap["id"];
  action: SwapActionName;
}

const KIND = { primary: "btn btn-primary btn-sm", ghost: "btn btn-ghost btn-sm", danger: "btn btn-ghost btn-sm btn-danger-text" };

interface RowProps {
  swap: Swap;
  busy: InFlight | null;
  onAct: (s: Swap, a: SwapActionName) => void;
}

function Row({ swap, busy, onAct }: RowProps) {
  const { t } = useTexts();
  const step = swapStep(swap);
  const name = swap.other.name;
  const channel = step.openChannel ? partnerChannelUrl(swap.other.platform, swap.other.slug) : null;
  const mineBusy = busy !== null && busy.id === swap.id;
  return (
    <div className={needsMyAction(swap) ? "card swap-row needs-me" : "card swap-row"}>
      <Avatar name={name} src={swap.other.avatar} size={40} />
      <div className="swap-row-main grow">
        <div className="swap-row-top">
          <b>{name}</b>
          <span className="muted small">
            {swap.role === "requester" ? t("swap.youAsked") : t("swap.askedYou")} · {fmt(swap.quantity)} {t("swap.subs")}
          </span>
          <span className={`badge st-${swap.status}`}>{t(`swap.status.${swap.status}`)}</span>
        </div>
        <div className={`next-step tone-${step.tone}`}>{t(step.text, { name, n: fmt(swap.quantity) })}</div>
        {swap.message ? <div className="swap-msg">“{swap.message}”</div> : null}
        {step.actions.length > 0 ? (
          <div className="swap-actions">
            {channel ? (
              <a className="btn btn-secondary btn-sm" href={channel} target="_blank" rel="noreferrer noopener">
                {t("swap.openChannel")} <IconExternal size={13} />
              </a>
            ) : null}
            {step.actions.map((a) => {
              let icon: ReactNode = null;
              if (a.icon === "check") icon = mineBusy ? <Spinner size={13} /> : <IconCheck size={14} />;
              else if (a.icon === "close") icon = <IconClose size={14} />;
              return (
                <button key={a.action} type="button" className={KIND[a.kind]} disabled={busy !== null} onClick={() => onAct(swap, a.action)}>
                  {icon}
                  {icon ? " " : null}
                  {t(a.label)}
                </button>
              );
            })}
          </div>
        ) : null}
      </div>
    </div>
  );
}

const sameSwap = (a: Swap, b: Swap) =>
  a.id === b.id &&
  a.status === b.status &&
  a.role === b.role &&
  a.iConfirmed === b.iConfirmed &&
  a.quantity === b.quantity &&
  a.message === b.message &&
  a.other.name === b.other.name &&
  a.other.avatar === b.other.avatar &&
  a.other.platform === b.other.platform &&
  a.other.slug === b.other.slug;

// Every swaps message brings every record anew; a row redraws only when its own swap changed.
const SwapRow = memo(Row, (a, b) => a.busy === b.busy && a.onAct === b.onAct && sameSwap(a.swap, b.swap));

/** One of the board's lists; one action at a time, and the row changes only when the stream says so. */
export function SwapList({ token, list, empty }: { token: string; list: Swap[]; empty: ReactNode }) {
  const { t } = useTexts();
  const [busy, setBusy] = useState<InFlight | null>(null);
  const inFlight = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const onAct = useCallback(
    (s: Swap, action: SwapActionName) => {
      if (inFlight.current) return;
      if (action === "dispute" && !window.confirm(t("swap.disputeConfirm"))) return;
      inFlight.current = true;
      setBusy({ id: s.id, action });
      swapAction(token, s.id, action)
        .catch(() => {})
        .finally(() => {
          inFlight.current = false;
          if (mounted.current) setBusy(null);
        });
    },
    [t, token],
  );

  if (list.length === 0) return <>{empty}</>;
  return (
    <div className="swap-list">
      {list.map((s) => (
        <SwapRow key={String(s.id)} swap={s} busy={busy} onAct={onAct} />
      ))}
    </div>
  );
}
