// The Tradeloop board: the member's swap profile, the partner search and the member's swaps.
import { memo, useMemo, useState, type ReactNode } from "react";
import type { SwapsState } from "../streams/streamData";
import { IconInfo, IconSwap } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { PartnerSearch } from "./PartnerSearch";
import { ProfileCard } from "./ProfileCard";
import { needsMyAction, normaliseBoard } from "./rules";
import { SwapList } from "./SwapList";

export interface TradeloopPageProps {
  token: string;
  mine: SwapsState;
  visible: boolean;
}

type BoardTab = "browse" | "active" | "history" | "disputes";

function Board({ token, mine, visible }: TradeloopPageProps) {
  const { t } = useTexts();
  const board = useMemo(() => normaliseBoard(mine), [mine]);
  const todo = useMemo(() => board.active.filter(needsMyAction).length, [board]);
  const [tab, setTab] = useState<BoardTab>("browse");
  const [wasVisible, setWasVisible] = useState(false);

  // Only the moment the board comes into view may switch tabs; nothing moves while it stays in view.
  if (visible !== wasVisible) {
    setWasVisible(visible);
    if (visible && todo > 0) setTab("active");
  }

  const tabButton = (id: BoardTab, label: string, extra: ReactNode = null) => (
    <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "on" : ""} onClick={() => setTab(id)}>
      {label}
      {extra}
    </button>
  );

  const emptyBlock = (textKey: string, action: ReactNode = null) => (
    <div className="empty">
      <span className="empty-ico">
        <IconSwap size={24} />
      </span>
      <p>
        <b>{t(textKey)}</b>
      </p>
      {action}
    </div>
  );

  let content;
  if (tab === "browse") content = <PartnerSearch token={token} />;
  else if (tab === "active") {
    const find = (
      <button type="button" className="btn btn-secondary" onClick={() => setTab("browse")}>
        {t("swap.findPartners")}
      </button>
    );
    content = <SwapList token={token} list={board.active} empty={emptyBlock("swap.noActive", find)} />;
  } else if (tab === "history") content = <SwapList token={token} list={board.history} empty={emptyBlock("swap.noHistory")} />;
  else content = <SwapList token={token} list={board.disputes} empty={emptyBlock("swap.noDisputes")} />;

  return (
    <div className="page">
      <div className="page-head">
        <div>
          <h1>Tradeloop</h1>
          <p className="muted">{t("swap.subtitle")}</p>
        </div>
      </div>
      <ol className="how">
        {([1, 2, 3] as const).map((n) => (
          <li key={n} className="how-box">
            <span className="how-n">{n}</span>
            <div>
              <b>{t(`swap.how${n}`)}</b>
              <div className="muted small">{t(`swap.how${n}d`)}</div>
            </div>
          </li>
        ))}
      </ol>
      <div className="swap-layout">
        <ProfileCard token={token} />
        <div className="swap-main">
          <div className="tabs" role="tablist">
            {tabButton("browse", t("swap.tab.browse"))}
            {tabButton(
              "active",
              t("swap.tab.active"),
              board.active.length > 0 ? <span className={todo > 0 ? "pill pill-accent" : "pill"}>{board.active.length}</span> : null,
            )}
            {tabButton("history", t("swap.tab.history"))}
            {board.disputes.length > 0 || tab === "disputes"
              ? tabButton(
                  "disputes",
                  t("swap.tab.disputes"),
                  <>
                    {" "}
                    <span className="pill pill-warn">{board.disputes.length}</span>
                  </>,
                )
              : null}
          </div>
          <div className="swap-tab">{content}</div>
        </div>
      </div>
      <p className="disclaimer">
        <IconInfo size={14} /> {t("swap.disclaimer")}
      </p>
    </div>
  );
}

/** Kept mounted by the shell; it renders again only when its own inputs change. */
export const TradeloopPage = memo(Board);
