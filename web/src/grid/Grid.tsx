import { useMemo } from "react";
import { EmbeddedCard, NativeCard, QueuedCard } from "./cards";
import { channelUrlOf, isNative, type Placed } from "./channels";
import { useLiveViews, type NativeTarget } from "./useLiveViews";

export interface GridProps {
  /** The other members' channels in key order. */
  placed: readonly Placed[];
  /** Keys of the native channels that may play now. */
  active: ReadonlySet<string>;
  background: boolean;
  muted: boolean;
  columns: number;
  reloadKey: number;
  showBadge: boolean;
}

export function Grid({ placed, active, background, muted, columns, reloadKey, showBadge }: GridProps) {
  const natives = useMemo<NativeTarget[]>(
    () =>
      placed
        .filter((p) => isNative(p.ch) && active.has(p.key))
        .sort((a, b) => a.order - b.order)
        .map((p) => ({ slug: p.ch.slug, url: channelUrlOf(p.ch), channelUrl: p.ch.channelUrl })),
    [placed, active],
  );
  const boxRef = useLiveViews(natives, { muted, reloadKey, background, columns });

  return (
    <div
      className={background ? "mv-grid is-compact" : "mv-grid"}
      style={background ? undefined : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {placed.map((p, index) => {
        if (!isNative(p.ch)) {
          return (
            <EmbeddedCard
              key={p.key}
              ch={p.ch}
              muted={muted}
              background={background}
              reloadKey={reloadKey}
              index={index}
              order={p.order}
              showBadge={showBadge}
            />
          );
        }
        if (active.has(p.key)) {
          return (
            <NativeCard key={p.key} ch={p.ch} background={background} order={p.order} boxRef={boxRef(p.ch.slug)} showBadge={showBadge} />
          );
        }
        return <QueuedCard key={p.key} ch={p.ch} background={background} order={p.order} showBadge={showBadge} />;
      })}
    </div>
  );
}
