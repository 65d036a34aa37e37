import { useMemo, useRef, type ReactElement } from "react";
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

interface Drawn {
  inputs: readonly unknown[];
  card: ReactElement;
}

const sameInputs = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((x, i) => x === b[i]);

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

  // A card whose inputs are all the same objects as last time is handed back as the same element, which React
  // passes over at once: with many channels a snapshot then costs little more than with a few.
  const drawn = useRef(new Map<string, Drawn>());
  const next = new Map<string, Drawn>();
  const cards = placed.map((p, index) => {
    const kind = !isNative(p.ch) ? "embedded" : active.has(p.key) ? "native" : "queued";
    const inputs = [kind, p.ch, p.order, index, background, muted, reloadKey, showBadge];
    const old = drawn.current.get(p.key);
    let card: ReactElement;
    if (old && sameInputs(old.inputs, inputs)) card = old.card;
    else if (kind === "embedded") {
      card = (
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
    } else if (kind === "native") {
      card = <NativeCard key={p.key} ch={p.ch} background={background} order={p.order} boxRef={boxRef(p.ch.slug)} showBadge={showBadge} />;
    } else {
      card = <QueuedCard key={p.key} ch={p.ch} background={background} order={p.order} showBadge={showBadge} />;
    }
    next.set(p.key, { inputs, card });
    return card;
  });
  drawn.current = next;

  return (
    <div
      className={background ? "mv-grid is-compact" : "mv-grid"}
      style={background ? undefined : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {cards}
    </div>
  );
}
