import { useEffect, useRef, useState } from "react";
import { proposeSwap } from "../api/api";
import { Spinner } from "../components/components";
import { IconClose, IconExternal, IconInfo } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { PartnerHead } from "./PartnerParts";
import { MESSAGE_MAX, partnerChannelUrl, type Partner } from "./rules";
import { Stepper } from "./Stepper";

export interface ProposeDialogProps {
  partner: Partner;
  token: string;
  onClose: () => void;
  onSent: (name: string) => void;
}

export function ProposeDialog({ partner, token, onClose, onSent }: ProposeDialogProps) {
  const { t } = useTexts();
  const [quantity, setQuantity] = useState(() => Math.max(1, partner.quantity));
  const [message, setMessage] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const inFlight = useRef(false);
  const mounted = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  const channel = partnerChannelUrl(partner.platform, partner.slug);

  useEffect(() => {
    mounted.current = true;
    box.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const send = () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setError(null);
    setSending(true);
    proposeSwap(token, { targetId: partner.userId, quantity, message })
      .then(
        () => {
          if (mounted.current) onSent(partner.name);
        },
        (e: unknown) => {
          if (mounted.current) setError(e instanceof Error ? e.message : String(e));
        },
      )
      .finally(() => {
        inFlight.current = false;
        if (mounted.current) setSending(false);
      });
  };

  return (
    <div className="modal-bg" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-label={t("swap.proposeTitle")}
        tabIndex={-1}
        ref={box}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
        }}
      >
        <div className="modal-head">
          <h2>{t("swap.proposeTitle")}</h2>
          <button type="button" className="btn btn-ghost btn-icon" aria-label={t("swap.cancel")} onClick={onClose}>
            <IconClose />
          </button>
        </div>
        <div className="swap-card-head">
          <PartnerHead partner={partner} />
        </div>
        <div className="notice notice-info">
          <IconInfo size={16} />
          <span>
            {t("swap.arrangeFirst")}{" "}
            {channel ? (
              <a className="link" href={channel} target="_blank" rel="noreferrer noopener">
                {t("swap.openChannel")} <IconExternal size={11} />
              </a>
            ) : null}
          </span>
        </div>
        <div className="field">
          <span className="field-label">{t("swap.quantityReq")}</span>
          <Stepper value={quantity} onChange={setQuantity} label={t("swap.quantityReq")} />
          <span className="muted small">{t("swap.eachSends")}</span>
        </div>
        <label className="field">
          <span className="field-label">{t("swap.message")}</span>
          <input
            type="text"
            maxLength={MESSAGE_MAX}
            placeholder={t("swap.messagePlaceholder2")}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
          />
        </label>
        {error ? <div className="form-err">{error}</div> : null}
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("swap.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={sending} onClick={send}>
            {sending ? <Spinner size={14} /> : t("swap.send")}
          </button>
        </div>
      </div>
    </div>
  );
}
