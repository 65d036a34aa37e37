// The grid's three card kinds. A card draws again only when one of its own properties or one of the
// channel fields it shows changes, so a snapshot that repeats the same values leaves every player alone.
import { memo, useCallback, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { playerUrl } from "../api/api";
import { isInsideHost } from "../bridge/core";
import { Avatar, Equalizer, PlatformBadge, usePictureFailure } from "../components/components";
import { IconExternal, IconEye, IconHourglass, IconTwitch } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import type { Channel } from "../streams/streamData";
import { channelUrlOf, ptNumber, sameShownFields } from "./channels";
import type { BoxRef } from "./useLiveViews";

/** Props equal by identity, except the channel record, which is equal when the fields a card shows are. */
export function sameCard<P extends { ch: Channel }>(a: P, b: P): boolean {
  const ka = Object.keys(a) as Array<keyof P>;
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if (k !== "ch" && a[k] !== b[k]) return false;
  return sameShownFields(a.ch, b.ch);
}

/** Six hours, plus one minute per place (mod 20) so that the players do not all reload at once. */
export function remountPeriod(index: number): number {
  return 21_600_000 + (index % 20) * 60_000;
}

// Playing but not drawn: the player keeps running (and counting) without costing paint.
const BACKGROUND_PLAYER: CSSProperties = { position: "absolute", width: 1, height: 1, opacity: 0, pointerEvents: "none" };

export function BackgroundFace({ ch, queued }: { ch: Channel; queued: boolean }) {
  return (
    <div className="bg-face">
      <Avatar name={ch.displayName || ch.slug} src={ch.avatar} size={40} />
      {queued ? null : <Equalizer />}
    </div>
  );
}

export interface CardMetaProps {
  ch: Channel;
  url?: string;
  showBadge: boolean;
  queued: boolean;
}

export function CardMeta({ ch, url, showBadge, queued }: CardMetaProps) {
  const { t } = useTexts();
  return (
    <div className="mv-meta">
      <div className="mv-id">
        <a className="mv-name" href={url ?? channelUrlOf(ch)} target="_blank" rel="noreferrer noopener" title={ch.title || ch.displayName}>
          <span className="ellipsis">{ch.displayName || ch.slug}</span> <IconExternal size={11} />
        </a>
        <span className={queued ? "mv-state queued" : "mv-state"}>
          <span className="mv-state-text">
            {queued ? <IconHourglass size={12} /> : <span className="dot" />}{" "}
            <span className="ellipsis">{t(queued ? "mv.queuedShort" : "mv.playing")}</span>
          </span>
          {showBadge ? <PlatformBadge platform={ch.platform} /> : null}
        </span>
      </div>
      <span className="mv-viewers" title={t("mv.spectators")}>
        <IconEye size={12} /> <span className="ellipsis">{ptNumber(ch.viewers ?? 0)}</span>
      </span>
    </div>
  );
}

/** A card's frame: the player box given, the meta row under it. */
function Shell({ ch, background, order, showBadge, queued, children }: CardMetaProps & { background: boolean; order: number; children: ReactNode }) {
  return (
    <div className={`mv-card${queued ? " queued" : ""}${background ? " is-bg" : ""}`} style={{ order }}>
      {children}
      <CardMeta ch={ch} url={channelUrlOf(ch)} showBadge={showBadge} queued={queued} />
    </div>
  );
}

export interface EmbeddedCardProps {
  ch: Channel;
  muted: boolean;
  background: boolean;
  reloadKey: number;
  index: number;
  order: number;
  showBadge: boolean;
}

function EmbeddedCardView({ ch, muted, background, reloadKey, index, order, showBadge }: EmbeddedCardProps) {
  const [remount, setRemount] = useState(0);

  useEffect(() => {
    const timer = setInterval(() => setRemount((n) => n + 1), remountPeriod(index));
    return () => clearInterval(timer);
  }, [index]);

  // React passes no error event of a frame on, so the frame's own is listened to.
  const watchFrame = useCallback((el: HTMLIFrameElement | null) => {
    if (!el) return;
    const failed = () => setRemount((n) => n + 1);
    el.addEventListener("error", failed);
    return () => el.removeEventListener("error", failed);
  }, []);

  return (
    <Shell ch={ch} background={background} order={order} showBadge={showBadge} queued={false}>
      <div className="mv-player">
        {background || !ch.embedUrl ? <BackgroundFace ch={ch} queued={!ch.embedUrl} /> : null}
        {ch.embedUrl ? (
          // A new frame, and so a fresh player, whenever the sound, a reload or the remount timer asks for one;
          // switching between Hidden and On screen keeps the frame.
          <iframe
            key={`${muted}|${reloadKey}|${remount}`}
            src={playerUrl(ch.embedUrl, { autoplay: true, muted }, ch.platform)}
            title={`${ch.platform}:${ch.slug}`}
            allow="autoplay; fullscreen; encrypted-media; picture-in-picture"
            loading="eager"
            referrerPolicy="strict-origin-when-cross-origin"
            style={background ? BACKGROUND_PLAYER : undefined}
            ref={watchFrame}
          />
        ) : null}
      </div>
    </Shell>
  );
}

export const EmbeddedCard = memo(EmbeddedCardView, sameCard);

/** The channel's preview behind the placeholder; one that fails to load leaves the placeholder alone. */
function Thumbnail({ src }: { src: string }) {
  const picture = usePictureFailure(src);
  if (picture.failed) return null;
  return <img className="mv-thumb" src={src} alt="" referrerPolicy="no-referrer" onError={picture.onError} ref={picture.ref} />;
}

export interface NativeCardProps {
  ch: Channel;
  background: boolean;
  order: number;
  boxRef: BoxRef;
  showBadge: boolean;
}

function NativeCardView({ ch, background, order, boxRef, showBadge }: NativeCardProps) {
  const { t } = useTexts();
  const url = channelUrlOf(ch);
  let face = null;
  if (background) face = <BackgroundFace ch={ch} queued={false} />;
  else if (!isInsideHost()) {
    // Only the host can draw a live view; a browser gets a way to the channel instead.
    face = (
      <a className="native-dev" href={url} target="_blank" rel="noreferrer noopener" title={t("mv.nativeDev")}>
        {ch.thumbnail ? <Thumbnail src={ch.thumbnail} /> : null}
        <IconTwitch size={18} />
        <span>{t("mv.nativeDev")}</span>
      </a>
    );
  }
  return (
    <Shell ch={ch} background={background} order={order} showBadge={showBadge} queued={false}>
      <div className="mv-player mv-native" title={t("mv.nativeHint")} ref={boxRef}>
        {face}
      </div>
    </Shell>
  );
}

export const NativeCard = memo(NativeCardView, sameCard);

export interface QueuedCardProps {
  ch: Channel;
  background: boolean;
  order: number;
  showBadge: boolean;
}

function QueuedCardView({ ch, background, order, showBadge }: QueuedCardProps) {
  const { t } = useTexts();
  return (
    <Shell ch={ch} background={background} order={order} showBadge={showBadge} queued>
      <div className="mv-player mv-native">
        {background ? (
          <BackgroundFace ch={ch} queued />
        ) : (
          <div className="queued-face" title={t("mv.queued")}>
            <IconHourglass size={18} /> {t("mv.queued")}
          </div>
        )}
      </div>
    </Shell>
  );
}

export const QueuedCard = memo(QueuedCardView, sameCard);
