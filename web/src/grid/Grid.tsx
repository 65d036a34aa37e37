import { memo, useCallback, useSyncExternalStore } from "react";
import { EmbeddedCard, NativeCard, QueuedCard } from "./cards";
import { isNative, type Placed } from "./channels";
import type { ChannelStore } from "./channelStore";
import { useLiveViews, type BoxRef, type NativeTarget } from "./useLiveViews";

export interface GridProps {
  /** The other members' channels in key order. */
  placed: readonly Placed[];
  /** The current records of the listed channels; each card reads its own. */
  store: ChannelStore;
  /** Keys of the native channels that may play now. */
  active: ReadonlySet<string>;
  /** The active native channels in the server's order. */
  natives: readonly NativeTarget[];
  background: boolean;
  muted: boolean;
  columns: number;
  reloadKey: number;
  showBadge: boolean;
}

type Kind = "embedded" | "native" | "queued";

interface SlotProps {
  store: ChannelStore;
  id: string;
  kind: Kind;
  index: number;
  order: number;
  muted: boolean;
  background: boolean;
  reloadKey: number;
  showBadge: boolean;
  boxRef?: BoxRef;
}

/** One card, fed by its channel's current record. */
const Slot = memo(function Slot({ store, id, kind, index, order, muted, background, reloadKey, showBadge, boxRef }: SlotProps) {
  const subscribe = useCallback((listener: () => void) => store.subscribe(id, listener), [store, id]);
  const ch = useSyncExternalStore(subscribe, () => store.get(id));
  if (!ch) return null;
  if (kind === "embedded") {
    return <EmbeddedCard ch={ch} muted={muted} background={background} reloadKey={reloadKey} index={index} order={order} showBadge={showBadge} />;
  }
  if (kind === "native" && boxRef) return <NativeCard ch={ch} background={background} order={order} boxRef={boxRef} showBadge={showBadge} />;
  return <QueuedCard ch={ch} background={background} order={order} showBadge={showBadge} />;
});

/** The grid is drawn again only when the cards' places or kinds change; a record's own change reaches its card alone. */
function samePlaces(a: readonly Placed[], b: readonly Placed[]): boolean {
  return (
    a.length === b.length &&
    a.every((p, i) => p.key === b[i].key && p.order === b[i].order && p.ch.platform === b[i].ch.platform && p.ch.slug === b[i].ch.slug)
  );
}

function sameGrid(a: GridProps, b: GridProps): boolean {
  return (Object.keys(a) as Array<keyof GridProps>).every((k) => (k === "placed" ? samePlaces(a.placed, b.placed) : a[k] === b[k]));
}

function GridView({ placed, store, active, natives, background, muted, columns, reloadKey, showBadge }: GridProps) {
  const boxRef = useLiveViews(natives, { muted, reloadKey, background, columns });
  return (
    <div
      className={background ? "mv-grid is-compact" : "mv-grid"}
      style={background ? undefined : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {placed.map((p, index) => {
        const kind: Kind = !isNative(p.ch) ? "embedded" : active.has(p.key) ? "native" : "queued";
        return (
          <Slot
            key={p.key}
            store={store}
            id={p.key}
            kind={kind}
            index={index}
            order={p.order}
            muted={muted}
            background={background}
            reloadKey={reloadKey}
            showBadge={showBadge}
            boxRef={kind === "native" ? boxRef(p.ch.slug) : undefined}
          />
        );
      })}
    </div>
  );
}

export const Grid = memo(GridView, sameGrid);
