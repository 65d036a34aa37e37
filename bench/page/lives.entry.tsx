// Measured inside a production build of the page's modules (see lives.mjs): the Lives page with 50 channels
// against 5, and the live-view rectangles of 50 boxes against 5.
import { countRenders, resetRenders, takeRenders } from "../../web/src/testing/renderProbe";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { EmbeddedCard } from "../../web/src/grid/cards";
import { LivesPage } from "../../web/src/grid/LivesPage";
import { measureRects } from "../../web/src/grid/rects";
import { TextProvider } from "../../web/src/i18n/i18n";
import type { LivesPageProps } from "../../web/src/root/pages";
import type { Channel } from "../../web/src/streams/streamData";

/** The channels of a snapshot as the stream hands them over: parsed from the message's text. */
function channels(n: number, viewers: number): Channel[] {
  const list = Array.from({ length: n }, (_, i) => ({
    key: `youtube:c${i}`,
    platform: "youtube",
    slug: `c${i}`,
    displayName: `Canal ${i}`,
    title: `Live ${i}`,
    viewers: i === Math.floor(n / 2) ? viewers : 100 + i,
    avatar: `https://img.example/c${i}.png`,
    thumbnail: `https://img.example/c${i}.jpg`,
    embedUrl: `https://www.youtube.com/embed/live-c${i}`,
    channelUrl: `https://www.youtube.com/@c${i}`,
  }));
  return JSON.parse(JSON.stringify(list)) as Channel[];
}

/** Processor time of this process in milliseconds: steadier than the wall clock on a shared machine. */
const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

export interface LivesPageBench {
  /** Processor milliseconds per snapshot (rendered and committed), over `count` snapshots. */
  commits(count: number): number;
  /** Cards drawn again for one snapshot. */
  redrawn(): number;
}

/** A mounted Lives page of n channels; each snapshot differs from the one before in one viewer count. */
export function livesPage(n: number): LivesPageBench {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  let viewers = 0;
  const props = (): LivesPageProps => ({
    channels: channels(n, ++viewers),
    online: n + 1,
    liveCount: n,
    connected: true,
    reloadSignal: 0,
    showcase: true,
    onToggleShowcase: () => {},
    accounts: [],
    hbStatus: "ok",
    onSetup: () => {},
    setupShown: false,
  });
  const draw = (p: LivesPageProps) =>
    flushSync(() =>
      root.render(
        <TextProvider>
          <LivesPage {...p} shown={["youtube"]} />
        </TextProvider>,
      ),
    );
  countRenders(false);
  draw(props());
  return {
    commits(count) {
      // Only the commit is timed; each snapshot is made just before it, as a message would be parsed.
      let spent = 0;
      for (let i = 0; i < count; i++) {
        const p = props();
        const t0 = cpuMs();
        draw(p);
        spent += cpuMs() - t0;
      }
      return spent / count;
    },
    redrawn() {
      // The first commit shows the probe every card as drawn so far; the second is the one counted.
      countRenders(true);
      draw(props());
      resetRenders();
      draw(props());
      countRenders(false);
      return takeRenders(EmbeddedCard);
    },
  };
}

/** Processor microseconds per computation of the rectangles of n live views, over `loops` computations. */
export function rectangles(n: number): (loops: number) => number {
  if (!document.querySelector("header")) document.body.prepend(document.createElement("header"));
  const map = new Map(
    Array.from({ length: n }, (_, i) => {
      const el = document.createElement("div");
      const [left, top, width, height] = [10 + (i % 4) * 330, 60 + Math.floor(i / 4) * 200, 320.4, 180.6];
      const rect = { left, top, width, height, x: left, y: top, right: left + width, bottom: top + height, toJSON: () => ({}) };
      el.getBoundingClientRect = () => rect;
      return [`s${i}`, el] as const;
    }),
  );
  const slugs = [...map.keys()];
  return (loops) => {
    const t0 = cpuMs();
    for (let i = 0; i < loops; i++) measureRects(slugs, (s) => map.get(s), () => true);
    return ((cpuMs() - t0) / loops) * 1000;
  };
}
