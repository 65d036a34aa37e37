import { countRenders, resetRenders, takeRenders } from "../../web/src/testing/renderProbe";
import { expect, it } from "vitest";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { EmbeddedCard } from "../../web/src/grid/cards";
import { LivesPage } from "../../web/src/grid/LivesPage";
import { measureRects } from "../../web/src/grid/rects";
import { TextProvider } from "../../web/src/i18n/i18n";
import type { LivesPageProps } from "../../web/src/root/pages";
import type { Channel } from "../../web/src/streams/streamData";

const ROUNDS = Number(process.env.VN_BENCH_ROUNDS ?? 15);
const COMMITS = 200;
const RECT_LOOPS = 2000;
const COMMIT_GOAL = 1.2;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(3)}..${Math.max(...xs).toFixed(3)}`;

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

/** A mounted Lives page of n channels; each commit is a new snapshot whose only change is one viewer count. */
function page(n: number) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  let viewers = 0;
  const props = (): LivesPageProps => ({
    channels: channels(n, viewers),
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
  draw(props());
  return {
    /** Milliseconds of processor time per snapshot, each rendered and committed, over `count` snapshots. */
    commits(count: number): number {
      const snapshots = Array.from({ length: count }, () => {
        viewers++;
        return props();
      });
      const c0 = process.cpuUsage();
      for (const p of snapshots) draw(p);
      const c = process.cpuUsage(c0);
      return (c.user + c.system) / 1000 / count;
    },
  };
}

it("a snapshot with one changed viewer count redraws one card, about as fast with 50 channels as with 5", () => {
  const pages = { 50: page(50), 5: page(5) };
  // Warm up both before measuring.
  for (const p of Object.values(pages)) p.commits(100);

  resetRenders();
  pages[50].commits(1);
  const redrawn = takeRenders(EmbeddedCard);
  countRenders(false);

  const per: Record<number, number[]> = { 50: [], 5: [] };
  const ratios: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? [5, 50] : [50, 5];
    const round: Record<number, number> = {};
    for (const n of order) {
      round[n] = pages[n as 5 | 50].commits(COMMITS);
      per[n].push(round[n]);
    }
    ratios.push(round[50] / round[5]);
  }
  const ratio = median(ratios);
  console.log(`lives commit, 50 channels: ${median(per[50]).toFixed(3)} ms (rounds ${spread(per[50])})`);
  console.log(`lives commit,  5 channels: ${median(per[5]).toFixed(3)} ms (rounds ${spread(per[5])})`);
  console.log(`lives commit ratio 50/5: ${ratio.toFixed(2)} (rounds ${spread(ratios)}), goal <= ${COMMIT_GOAL}`);
  console.log(`lives cards redrawn for one viewer change among 50: ${redrawn}, goal 1`);
  expect(redrawn).toBe(1);
  expect(ratio).toBeLessThanOrEqual(COMMIT_GOAL);
});

it("computes the rectangles of 50 live views", () => {
  const boxes = (n: number) => {
    const els = Array.from({ length: n }, (_, i) => {
      const el = document.createElement("div");
      const r = { left: 10 + (i % 4) * 330, top: 60 + Math.floor(i / 4) * 200, width: 320.4, height: 180.6 };
      el.getBoundingClientRect = () => ({ ...r, x: r.left, y: r.top, right: r.left + r.width, bottom: r.top + r.height, toJSON() {} }) as DOMRect;
      return [`s${i}`, el] as const;
    });
    const map = new Map(els);
    const slugs = [...map.keys()];
    return () => measureRects(slugs, (s) => map.get(s), () => true);
  };
  const header = document.createElement("header");
  document.body.prepend(header);
  const runs = { 50: boxes(50), 5: boxes(5) };
  expect(runs[50]()).toHaveLength(50);
  const per: Record<number, number[]> = { 50: [], 5: [] };
  for (let r = 0; r < ROUNDS; r++) {
    for (const n of r % 2 ? [5, 50] : [50, 5]) {
      const run = runs[n as 5 | 50];
      const t0 = performance.now();
      for (let i = 0; i < RECT_LOOPS; i++) run();
      per[n].push(((performance.now() - t0) / RECT_LOOPS) * 1000);
    }
  }
  const ratios = per[50].map((t, i) => t / per[5][i]);
  console.log(`live-view rectangles, 50 boxes: ${median(per[50]).toFixed(2)} µs per computation (rounds ${spread(per[50])})`);
  console.log(`live-view rectangles,  5 boxes: ${median(per[5]).toFixed(2)} µs per computation (rounds ${spread(per[5])})`);
  console.log(`live-view rectangles ratio 50/5: ${median(ratios).toFixed(2)} (rounds ${spread(ratios)})`);
});
