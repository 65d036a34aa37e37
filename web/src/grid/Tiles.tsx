// The three tiles above the grid: what the member watches, the member's own live, the community now.
import { useEffect, useState, type ReactNode } from "react";
import { PLATFORMS, type PlatformKey } from "../api/api";
import { PlatformBadge, SwitchRow } from "../components/components";
import { IconBroadcast, IconEye, IconPin, IconUsers } from "../components/icons";
import type { HbStatus } from "../heartbeat/useHeartbeat";
import { useTexts } from "../i18n/i18n";
import type { Channel } from "../streams/streamData";
import { channelKey, countdownText, ptNumber, receivingEstimate, type OwnAccount } from "./channels";
import type { RotationConfig } from "./rotation";

function Tile({ tone, icon, label, children }: { tone: string; icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className={`card tile tone-${tone}`}>
      <div className="tile-label">
        {icon} {label}
      </div>
      {children}
    </div>
  );
}

/**
 * Time left until `at` as mm:ss, redrawn every second. The clock is read once a second, so a deadline just
 * moved one period on would show up to a second more than the period: `max` caps what is shown.
 */
export function Countdown({ at, max = Infinity }: { at: number; max?: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return <span className="ov-countdown">{countdownText(Math.min(at - now, max))}</span>;
}

export interface WatchingTileProps {
  watching: number;
  hbStatus: HbStatus;
  nextAt: number;
  activeCount: number;
  nativeCount: number;
  rotation: RotationConfig;
}

export function WatchingTile({ watching, hbStatus, nextAt, activeCount, nativeCount, rotation }: WatchingTileProps) {
  const { t } = useTexts();
  const status = hbStatus === "ok" ? t("ov.contributing") : hbStatus === "error" ? t("ov.noConn") : t("ov.connecting");
  return (
    <Tile tone={hbStatus === "error" ? "danger" : "accent"} icon={<IconEye size={16} />} label={t("ov.watching")}>
      <div className="ov-figure">
        <span className="ov-big">{watching}</span> <span className="ov-unit">{t("ov.lives")}</span>
      </div>
      <div className={`hb-line hb-${hbStatus}`}>
        <span className="dot" /> {status}
      </div>
      {nextAt > 0 ? (
        <div
          className="ov-rotation muted small"
          title={t("mv.rotationHint", { n: rotation.slots, min: Math.round(rotation.periodMs / 60_000) })}
        >
          {"⟳ "}
          {t("mv.rotation", { a: activeCount, b: nativeCount })} · {t("mv.rotationNext")} <Countdown at={nextAt} max={rotation.periodMs} />
        </div>
      ) : null}
    </Tile>
  );
}

/** Seconds until the backend's next viewer count, starting over whenever a new count arrives. */
export function RefreshCountdown({ viewers }: { viewers: number | undefined }) {
  const { t } = useTexts();
  const [left, setLeft] = useState(60);
  const [seen, setSeen] = useState(viewers);
  if (seen !== viewers) {
    setSeen(viewers);
    setLeft(60);
  }
  useEffect(() => {
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(timer);
  }, []);
  return <span className="ov-refresh muted small">{left > 0 ? `${t("mv.refreshIn")} ${left}s` : t("mv.refreshing")}</span>;
}

export interface YourLiveTileProps {
  own: readonly Channel[];
  accounts: readonly (OwnAccount & { platform: PlatformKey; pinned?: boolean })[];
  online: number;
  showBadge: boolean;
  showcase: boolean | null;
  onToggleShowcase?: () => void;
  onSetup?: () => void;
  setupShown: boolean;
}

export function YourLiveTile({ own, accounts, online, showBadge, showcase, onToggleShowcase, onSetup, setupShown }: YourLiveTileProps) {
  const { t } = useTexts();
  const pinned = accounts.filter((a) => a.pinned === true);
  let body: ReactNode;
  if (accounts.length === 0) {
    body = (
      <>
        <p className="ov-text">{t("ov.noChannel")}</p>
        {setupShown ? (
          <p className="muted small">↑ {t("ov.followGuide")}</p>
        ) : onSetup ? (
          <button type="button" className="btn btn-primary btn-sm" onClick={onSetup}>
            {t("ov.linkChannel")}
          </button>
        ) : null}
      </>
    );
  } else if (own.length > 0) {
    body = own.map((ch) => (
      <div className="own-row" key={channelKey(ch)}>
        <span className="live-pill">{t("ov.onAir")}</span>
        {showBadge ? <PlatformBadge platform={ch.platform} /> : null}
        <span className="own-viewers">
          <b>{ptNumber(ch.viewers ?? 0)}</b> {t("mv.spectators")}
        </span>
        <span className="chip" title={t("mv.receivingHint")}>
          {t("ov.receiving", { n: ptNumber(receivingEstimate(online, accounts, ch.platform)) })}
        </span>
        <RefreshCountdown viewers={ch.viewers} />
      </div>
    ));
  } else {
    body = (
      <p className="ov-text">
        <b>{t("ov.offline")}</b> {showcase === false ? t("ov.offlineHiddenHint") : t("ov.offlineHint")}
      </p>
    );
  }
  return (
    <Tile tone={own.length > 0 ? "live" : "neutral"} icon={<IconBroadcast size={16} />} label={t("ov.yourLive")}>
      {body}
      {accounts.length > 0 && onToggleShowcase ? (
        <SwitchRow
          label={t("ov.showcase")}
          hint={t("mv.showcaseHint")}
          checked={showcase === true}
          disabled={showcase === null}
          onChange={onToggleShowcase}
        />
      ) : null}
      {pinned.length > 0 ? (
        <div className="row-gap">
          {pinned.map((a) => (
            <span className="chip" key={a.platform} title={t("plat.pinnedHint", { name: PLATFORMS[a.platform].label })}>
              <IconPin size={12} /> {t("plat.pinned")}
              {showBadge ? ` · ${PLATFORMS[a.platform].label}` : null}
            </span>
          ))}
        </div>
      ) : null}
    </Tile>
  );
}

export function CommunityTile({ online, liveCount, connected }: { online: number; liveCount: number; connected: boolean }) {
  const { t } = useTexts();
  return (
    <Tile tone="neutral" icon={<IconUsers size={16} />} label={t("ov.community")}>
      <div className="ov-pair">
        <div>
          <div className="ov-big">{ptNumber(online)}</div>
          <div className="muted small">{t("net.online")}</div>
        </div>
        <div>
          <div className="ov-big live-text">{ptNumber(liveCount)}</div>
          <div className="muted small">{t("net.live")}</div>
        </div>
      </div>
      <div className={connected ? "hb-line hb-ok" : "hb-line hb-idle"}>
        <span className="dot" /> {connected ? t("net.connected") : t("net.connecting")}
      </div>
    </Tile>
  );
}
