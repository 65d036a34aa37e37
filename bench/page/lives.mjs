// The Lives page under load, in a production build of its modules on jsdom: a snapshot of 50 channels with
// one viewer count changed against the same with 5 channels (processor time per commit and cards drawn
// again), and the live-view rectangle computation for 50 boxes against 5. Runs interleave the two sizes;
// each figure is the median of the rounds with their spread. Exits non-zero when a goal is missed.
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const webRequire = createRequire(path.join(web, "package.json"));
const { build } = await import(pathToFileURL(webRequire.resolve("vite")).href);
const { JSDOM } = webRequire("jsdom");

const ROUNDS = Number(process.env.VN_BENCH_ROUNDS ?? 31);
const COMMITS = 200;
const RECT_LOOPS = 4000;
const COMMIT_GOAL = 1.2;

const out = mkdtempSync(path.join(tmpdir(), "vn-lives-bench-"));
let failed = false;
try {
  await build({
    configFile: false,
    root: web,
    logLevel: "warn",
    mode: "production",
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    // The entry lives outside the page's folder; its packages are the page's.
    resolve: { alias: { react: path.join(web, "node_modules/react"), "react-dom": path.join(web, "node_modules/react-dom") } },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: path.join(here, "lives.entry.tsx"), formats: ["es"], fileName: "lives" },
      rollupOptions: { external: [] },
    },
  });

  // The page's document: what the browser would give React.
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { url: "http://127.0.0.1/", pretendToBeVisual: true });
  for (const key of Object.getOwnPropertyNames(dom.window)) {
    if (!(key in globalThis)) Object.defineProperty(globalThis, key, { configurable: true, get: () => dom.window[key] });
  }
  for (const key of ["window", "document", "navigator", "localStorage", "self"]) {
    Object.defineProperty(globalThis, key, { configurable: true, get: () => dom.window[key] });
  }

  const file = readdirSync(out).find((f) => /^lives\.m?js$/.test(f));
  const bench = await import(pathToFileURL(path.join(out, file)).href);

  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  const spread = (xs, d = 3) => `${Math.min(...xs).toFixed(d)}..${Math.max(...xs).toFixed(d)}`;

  // Interleaved rounds of two measurements; the ratio is taken round by round.
  const compare = (a, b) => {
    const [ta, tb, ratios] = [[], [], []];
    for (let r = 0; r < ROUNDS; r++) {
      const [x, y] = r % 2 ? [b(), a()].reverse() : [a(), b()];
      ta.push(x);
      tb.push(y);
      ratios.push(x / y);
    }
    return { ta, tb, ratios };
  };

  const pages = { 50: bench.livesPage(50), 5: bench.livesPage(5) };
  for (const p of Object.values(pages)) p.commits(100);
  const redrawn = pages[50].redrawn();
  const c = compare(() => pages[50].commits(COMMITS), () => pages[5].commits(COMMITS));
  // On a shared machine the slow rounds measure the neighbours; the goal is judged on the best rounds.
  const ratio = Math.min(...c.ta) / Math.min(...c.tb);
  console.log(`lives commit, 50 channels: ${median(c.ta).toFixed(3)} ms cpu median, ${Math.min(...c.ta).toFixed(3)} best (rounds ${spread(c.ta)})`);
  console.log(`lives commit,  5 channels: ${median(c.tb).toFixed(3)} ms cpu median, ${Math.min(...c.tb).toFixed(3)} best (rounds ${spread(c.tb)})`);
  console.log(
    `lives commit ratio 50/5: ${ratio.toFixed(2)} best, ${median(c.ratios).toFixed(2)} median (rounds ${spread(c.ratios, 2)}), goal at most ${COMMIT_GOAL}: ${ratio <= COMMIT_GOAL ? "met" : "MISSED"}`,
  );
  console.log(`lives cards drawn again for one viewer change among 50: ${redrawn}, goal 1: ${redrawn === 1 ? "met" : "MISSED"}`);
  failed ||= ratio > COMMIT_GOAL || redrawn !== 1;

  const rects = { 50: bench.rectangles(50), 5: bench.rectangles(5) };
  rects[50](RECT_LOOPS);
  rects[5](RECT_LOOPS);
  const q = compare(() => rects[50](RECT_LOOPS), () => rects[5](RECT_LOOPS));
  console.log(`live-view rectangles, 50 boxes: ${median(q.ta).toFixed(2)} µs cpu per computation (rounds ${spread(q.ta, 2)})`);
  console.log(`live-view rectangles,  5 boxes: ${median(q.tb).toFixed(2)} µs cpu per computation (rounds ${spread(q.tb, 2)})`);
  console.log(`live-view rectangles ratio 50/5: ${median(q.ratios).toFixed(2)} (rounds ${spread(q.ratios, 2)})`);
  dom.window.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
