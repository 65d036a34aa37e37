import { memo, useCallback, useEffect, useRef, useState } from "react";
import { fetchAvailableSwaps } from "../api/api";
import { LoadingCenter } from "../components/components";
import { IconCheck, IconSearch, IconSwap } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { fmt, PartnerHead, TrustMeter } from "./PartnerParts";
import { ProposeDialog } from "./ProposeDialog";
import { normalisePartners, type Partner } from "./rules";

const SEARCH_WAIT_MS = 250;
const SENT_NOTICE_MS = 5000;

function PartnerCard({ partner, onPropose }: { partner: Partner; onPropose: (p: Partner) => void }) {
  const { t } = useTexts();
  return (
    <div className="card swap-card">
      <div className="swap-card-head">
        <PartnerHead partner={partner} />
        <div className="swap-card-qty">
          <div className="swap-qty">{fmt(partner.quantity)}</div>
          <div className="muted small">{t("swap.subs")}</div>
        </div>
      </div>
      {partner.message ? <p className="swap-msg">“{partner.message}”</p> : null}
      <TrustMeter value={partner.trust} />
      <div className="swap-card-foot">
        <span className="muted small grow">
          {t("swap.completedCount", { n: fmt(partner.completed) })}
          {partner.autoAccept ? ` · ${t("swap.autoAcceptShort")}` : null}
        </span>
        <button type="button" className="btn btn-primary btn-sm" onClick={() => onPropose(partner)}>
          <IconSwap size={14} /> {t("swap.propose")}
        </button>
      </div>
    </div>
  );
}

/** The Find tab: its query, sort and results live only while it is shown. */
function Search({ token }: { token: string }) {
  const { t } = useTexts();
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<"recent" | "qty">("recent");
  const [results, setResults] = useState<Partner[]>([]);
  const [loading, setLoading] = useState(true);
  const [chosen, setChosen] = useState<Partner | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const newest = useRef(0);
  const mounted = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(noticeTimer.current);
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => {
      // Replies may come back in any order: only the newest request's reply counts.
      const seq = ++newest.current;
      const mine = () => mounted.current && seq === newest.current;
      setLoading(true);
      fetchAvailableSwaps(token, query, sort)
        .then(
          (r) => {
            if (mine()) setResults(normalisePartners(r.items));
          },
          () => {},
        )
        .finally(() => {
          if (mine()) setLoading(false);
        });
    }, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [token, query, sort]);

  const onSent = useCallback((name: string) => {
    setChosen(null);
    setSentTo(name);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setSentTo(null), SENT_NOTICE_MS);
  }, []);
  const onClose = useCallback(() => setChosen(null), []);

  let body;
  if (loading && results.length === 0) body = <LoadingCenter label={t("common.loading")} />;
  else if (results.length === 0) {
    body = (
      <div className="empty">
        <span className="empty-ico">
          <IconSwap size={24} />
        </span>
        <p>
          <b>{query ? t("swap.noResults") : t("swap.noneAvailable")}</b>
        </p>
        <p className="muted small">{t("swap.noneAvailableHint")}</p>
      </div>
    );
  } else {
    body = (
      <div className="swap-grid">
        {results.map((p) => (
          <PartnerCard key={String(p.userId)} partner={p} onPropose={setChosen} />
        ))}
      </div>
    );
  }

  return (
    <div className="swap-browse">
      <div className="browse-bar">
        <div className="search-wrap">
          <IconSearch size={16} />
          <input type="search" placeholder={t("swap.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        </div>
        <select value={sort} onChange={(e) => setSort(e.target.value === "qty" ? "qty" : "recent")}>
          <option value="recent">{t("swap.sortRecent")}</option>
          <option value="qty">{t("swap.sortQty")}</option>
        </select>
      </div>
      {sentTo !== null ? (
        <div className="notice notice-ok" role="status">
          <IconCheck size={16} />
          <span>{t("swap.sent", { name: sentTo })}</span>
        </div>
      ) : null}
      {body}
      {chosen ? <ProposeDialog partner={chosen} token={token} onClose={onClose} onSent={onSent} /> : null}
    </div>
  );
}

// Swaps messages re-render the board; the partner cards need not follow.
export const PartnerSearch = memo(Search);
