// Measured inside a production build of the page's modules (see lives.mjs): the Lives page with 50 channels
// against 5, fed as in the program (a stream message parsed by the live stream hook, handed to the page's
// loader and on to the grid, up to the commit and its effects), and the live-view rectangles of 50 boxes
// against 5.
import { countRenders, resetRenders, takeRenders } from "../../web/src/testing/renderProbe";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { EmbeddedCard } from "../../web/src/grid/cards";
import { measureRects } from "../../web/src/grid/rects";
import { TextProvider } from "../../web/src/i18n/i18n";
import { LivesPage, type ShellAccount } from "../../web/src/root/pages";
import { parseSnapshot } from "../../web/src/streams/streamData";
import { useLiveStream } from "../../web/src/streams/useLiveStream";

/** The stream as the browser gives it; the bench hands each message over as the browser would. */
class BenchSource {
  static readonly open = new Map<string, BenchSource>();
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  readyState = 1;
  constructor(readonly url: string) {
    BenchSource.open.set(url, this);
  }
  close() {
    this.readyState = 2;
    BenchSource.open.delete(this.url);
  }
}
(globalThis as { EventSource?: unknown }).EventSource = BenchSource;

/** A live snapshot message as the server sends it: n channels, the middle one with the given count. */
function message(n: number, viewers: number): string {
  const channels = Array.from({ length: n }, (_, i) => ({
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
  return JSON.stringify({ ts: Date.now() + viewers, source: "bench", totalOnline: n + 1, liveCount: n, channels });
}

/** Processor time of this process in milliseconds: steadier than the wall clock on a shared machine. */
const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

const noop = () => {};
const ACCOUNTS: ShellAccount[] = [{ platform: "youtube", slug: "me-myself", maxViewers: null }];

/** What the shell puts around the page: the live stream and the page's loader. */
function Shell({ token }: { token: string }) {
  const live = useLiveStream(token);
  return (
    <LivesPage
      channels={live.channels}
      online={live.totalOnline}
      liveCount={live.liveCount}
      connected={live.connected}
      reloadSignal={0}
      showcase={true}
      onToggleShowcase={noop}
      accounts={ACCOUNTS}
      hbStatus="ok"
      onSetup={noop}
      setupShown={false}
    />
  );
}

/** Lets timers and the page's script loading run until the condition holds, or fails after a deadline. */
async function until(what: string, ok: () => boolean, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > end) throw new Error(`bench: no ${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

export interface LivesPageBench {
  /** Processor milliseconds per snapshot message (parsed, rendered and committed), over `count` messages. */
  commits(count: number): number;
  /** Cards drawn again for one snapshot. */
  redrawn(): number;
}

/** A mounted Lives page of n channels; each message differs from the one before in one viewer count. */
export async function livesPage(n: number): Promise<LivesPageBench> {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const token = `bench-${n}`;
  countRenders(false);
  root.render(
    <TextProvider>
      <Shell token={token} />
    </TextProvider>,
  );
  const mine = () => [...BenchSource.open.values()].find((s) => s.url.endsWith(`token=${token}`));
  await until("stream", () => mine() !== undefined);
  const source = mine()!;
  let viewers = 0;
  // A message the browser delivers; its state update is committed before the next one arrives.
  const deliver = (data: string) => flushSync(() => source.onmessage!({ data }));
  flushSync(() => source.onopen?.());
  deliver(message(n, ++viewers));
  await until("cards", () => el.querySelectorAll(".mv-card").length === n);
  return {
    commits(count) {
      // The messages are the server's work and are made before the clock starts.
      const texts = Array.from({ length: count }, () => message(n, ++viewers));
      const t0 = cpuMs();
      for (const text of texts) deliver(text);
      return (cpuMs() - t0) / count;
    },
    redrawn() {
      // The first message shows the probe every card as drawn so far; the second is the one counted.
      countRenders(true);
      deliver(message(n, ++viewers));
      resetRenders();
      deliver(message(n, ++viewers));
      countRenders(false);
      if (!el.textContent?.includes(new Intl.NumberFormat("pt-BR").format(viewers))) throw new Error("bench: the new count is not on the page");
      return takeRenders(EmbeddedCard);
    },
  };
}

/**
 * Processor milliseconds per message for reading the message's text alone, over `count` messages: the part
 * of the path that every record's bytes cost, whatever the page does with them.
 */
export function parsing(n: number): (count: number) => number {
  let viewers = 0;
  let kept: unknown;
  return (count) => {
    const texts = Array.from({ length: count }, () => message(n, ++viewers));
    const t0 = cpuMs();
    for (const text of texts) kept = parseSnapshot(text);
    const spent = (cpuMs() - t0) / count;
    if (!kept) throw new Error("bench: message not read");
    return spent;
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
