// The Lives page: the community's live channels playing muted, with the tiles and the toolbar above them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { SHOWN_PLATFORMS, type PlatformKey } from "../api/api";
import { clearCache } from "../bridge/liveViews";
import { LoadingCenter } from "../components/components";
import { IconBroadcast, IconBroom, IconEye, IconEyeOff, IconMuted, IconRefresh, IconVolume } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import type { ShellAccount } from "../accounts/usePlatformAccount";
import type { HbStatus } from "../heartbeat/useHeartbeat";
import type { Channel } from "../streams/streamData";
import {
  channelKey,
  channelUrlOf,
  COLUMN_CHOICES,
  COLUMNS_KEY,
  isNative,
  placeByKey,
  readChannels,
  readColumns,
  type Placed,
  splitOwn,
} from "./channels";
import { ChannelStore } from "./channelStore";
import { Grid } from "./Grid";
import { ROTATION } from "./rotation";
import { CommunityTile, WatchingTile, YourLiveTile } from "./Tiles";
import type { NativeTarget } from "./useLiveViews";
import { useRotation } from "./useRotation";

const NOTE_MS = 2500;
const TWITCH_ROTATION = ROTATION.twitch!;

const count = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n : 0);

function readStoredColumns(): number {
  try {
    return readColumns(localStorage.getItem(COLUMNS_KEY));
  } catch {
    return readColumns(null);
  }
}

type Note = null | "busy" | "done" | "error";

/** Clear-cache state: busy while the host works, then a note for a moment. */
function useClearCache(): [Note, () => void] {
  const [note, setNote] = useState<Note>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const run = () => {
    // A note from an earlier call must not clear this one's.
    clearTimeout(timer.current);
    setNote("busy");
    const end = (n: Note) => {
      setNote(n);
      timer.current = setTimeout(() => setNote(null), NOTE_MS);
    };
    clearCache().then(
      () => end("done"),
      () => end("error"),
    );
  };
  return [note, run];
}

export interface LivesPageProps {
  channels: Channel[];
  online: number;
  liveCount: number;
  connected: boolean;
  reloadSignal: number;
  showcase: boolean | null;
  onToggleShowcase: () => void;
  accounts: ShellAccount[];
  hbStatus: HbStatus;
  onSetup: () => void;
  setupShown: boolean;
}

export interface LivesPageOwnProps extends LivesPageProps {
  /** The platforms this build shows; badges appear when there is more than one. */
  shown?: readonly PlatformKey[];
}

export function LivesPage({
  channels,
  online,
  liveCount,
  connected,
  reloadSignal,
  showcase,
  onToggleShowcase,
  accounts,
  hbStatus,
  onSetup,
  setupShown,
  shown = SHOWN_PLATFORMS,
}: LivesPageOwnProps) {
  const { t } = useTexts();
  const showBadge = shown.length > 1;

  // Records that show the same as before stay the same objects, so nothing below redraws for them.
  const kept = useRef(new Map<string, Channel>());
  const visible = useMemo(() => {
    const next = readChannels(channels, shown, kept.current);
    kept.current = next.byKey;
    return next.list;
  }, [channels, shown]);
  const { own, others } = useMemo(() => splitOwn(visible, accounts), [visible, accounts]);
  const placedRef = useRef<Placed[] | undefined>(undefined);
  const placed = useMemo(() => (placedRef.current = placeByKey(others, placedRef.current)), [others]);
  // The native channels: only these rotate, and only these can wait in the queue.
  const twitch = useMemo(() => others.filter(isNative), [others]);
  const rotation = useRotation("twitch", twitch, channelKey);
  const activeNatives = twitch.filter((c) => rotation.active.has(channelKey(c)));
  const watching = others.length - twitch.length + activeNatives.length;

  // The cards read their records from the store; the grid itself redraws only when places or kinds change.
  const [store] = useState(() => new ChannelStore());
  store.set(placed);
  useLayoutEffect(() => store.publish());

  // The active native channels in the server's order, the same list for as long as it says the same.
  const nativeList = activeNatives.map((c): NativeTarget => ({ slug: c.slug, url: channelUrlOf(c), channelUrl: c.channelUrl }));
  const nativeText = nativeList.map((n) => `${n.slug}|${n.channelUrl ?? ""}`).join(",");
  const nativesRef = useRef({ text: nativeText, list: nativeList });
  if (nativesRef.current.text !== nativeText) nativesRef.current = { text: nativeText, list: nativeList };
  const natives = nativesRef.current.list;

  const [background, setBackground] = useState(true);
  const [muted, setMuted] = useState(true);
  const [columns, setColumns] = useState(readStoredColumns);
  const [reloadKey, setReloadKey] = useState(0);
  const [note, runClearCache] = useClearCache();

  // The page root's counter asks every player to reload; its value at mount asks for nothing.
  const [signal, setSignal] = useState(reloadSignal);
  if (signal !== reloadSignal) {
    setSignal(reloadSignal);
    if (reloadSignal !== 0) setReloadKey((k) => k + 1);
  }

  const chooseColumns = (n: number) => {
    setColumns(n);
    try {
      localStorage.setItem(COLUMNS_KEY, String(n));
    } catch {
      // The choice then lasts until the page is left.
    }
  };

  const noteText = note === "done" ? t("mv.clearCacheDone") : note === "error" ? t("common.error") : null;

  return (
    <section className="lives">
      <div className="overview">
        <WatchingTile
          watching={watching}
          hbStatus={hbStatus}
          nextAt={rotation.nextAt}
          activeCount={rotation.active.size}
          nativeCount={twitch.length}
          rotation={TWITCH_ROTATION}
        />
        <YourLiveTile
          own={own}
          accounts={accounts}
          online={count(online)}
          showBadge={showBadge}
          showcase={showcase}
          onToggleShowcase={onToggleShowcase}
          onSetup={onSetup}
          setupShown={setupShown}
        />
        <CommunityTile online={count(online)} liveCount={count(liveCount)} connected={connected} />
      </div>

      <div className="mv-toolbar">
        <h2 className="mv-title">
          {t("mv.title")} <span className="count-pill">{others.length}</span>
        </h2>
        <div className="mv-tools">
          <div className="mv-group">
            <div className="seg" title={t("mv.backgroundHint")}>
              <button type="button" className={background ? "on" : ""} onClick={() => setBackground(true)}>
                <IconEyeOff size={15} /> {t("mv.hidden")}
              </button>
              <button type="button" className={background ? "" : "on"} onClick={() => setBackground(false)}>
                <IconEye size={15} /> {t("mv.visible")}
              </button>
            </div>
            <button
              type="button"
              className={muted ? "btn btn-secondary btn-sm" : "btn btn-secondary btn-sm is-on"}
              title={muted ? t("mv.soundOnHint") : t("mv.muteHint")}
              onClick={() => setMuted((m) => !m)}
            >
              {muted ? <IconMuted size={15} /> : <IconVolume size={15} />} {muted ? t("mv.muted") : t("mv.soundOn")}
            </button>
          </div>
          {background ? null : (
            <div className="mv-group">
              <div className="seg seg-cols" title={t("mv.columnsHint")}>
                <span className="seg-label">{t("mv.columns")}</span>
                {COLUMN_CHOICES.map((n) => (
                  <button key={n} type="button" className={n === columns ? "on" : ""} onClick={() => chooseColumns(n)}>
                    {n}
                  </button>
                ))}
              </div>
            </div>
          )}
          <div className="mv-group">
            <span className="mv-sep" />
            <button type="button" className="btn btn-ghost btn-sm" title={t("mv.reloadHint")} onClick={() => setReloadKey((k) => k + 1)}>
              <IconRefresh size={14} /> {t("mv.reload")}
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              title={t("mv.clearCacheHint")}
              disabled={note === "busy"}
              onClick={runClearCache}
            >
              <IconBroom size={14} /> {noteText ?? t("mv.clearCache")}
            </button>
          </div>
        </div>
      </div>
      <p className="mv-hint muted small">{background ? t("mv.hiddenHint") : t("mv.visibleHint")}</p>

      {others.length === 0 ? (
        connected ? (
          <div className="empty">
            <div className="empty-ico">
              <IconBroadcast size={26} />
            </div>
            <b>{t("mv.emptyTitle")}</b>
            <p className="muted">{t("mv.empty")}</p>
          </div>
        ) : (
          <LoadingCenter label={t("common.loading")} />
        )
      ) : null}
      <Grid
        placed={placed}
        store={store}
        active={rotation.active}
        natives={natives}
        background={background}
        muted={muted}
        columns={columns}
        reloadKey={reloadKey}
        showBadge={showBadge}
      />
    </section>
  );
}
