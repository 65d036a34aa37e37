// The Tradeloop board under load, in Debian's Chromium against the fake backend:
//  1. the time from a swaps message to its rows on screen, 1,000 active swaps against 10 (interleaved);
//  2. the same with the Find tab showing 500 partner cards against an empty search (interleaved);
//  3. board renders per live snapshot (must be 0) against board renders per swaps message.
import { start, until } from "../../web/e2e/harness.mjs";
import { commitHook } from "../../web/e2e/commitHook.mjs";

const RUNS = Number(process.env.VN_BENCH_RUNS ?? 9);
const PARTNERS = 500;
const BIG = 1000;
const SMALL = 10;

// Page side: stamps each swaps message on arrival, and counts the renders of the board and the commits
// of the whole page through the developer-tools hook (`commitHook`). The board is the innermost component that
// receives the board's three properties; a fiber rendered in a commit carries the PerformedWork flag
// and is not the same object as the one of the commit before.
const probe = () => {
  window.__swapsAt = [];
  window.__liveMsgs = 0;
  window.__renders = { board: 0, commits: 0 };
  const Source = window.EventSource;
  window.EventSource = class extends Source {
    constructor(url, init) {
      super(url, init);
      const u = String(url);
      if (u.includes("/api/swaps/stream")) this.addEventListener("message", () => window.__swapsAt.push(performance.now()));
      if (u.includes("/api/live/stream")) this.addEventListener("message", () => window.__liveMsgs++);
    }
  };
  const isBoardProps = (p) => p !== null && typeof p === "object" && "mine" in p && "visible" in p && "token" in p;
  let last = null;
  window.__onCommit = window.__onCommit ?? [];
  window.__onCommit.push((root) => {
    window.__renders.commits++;
    let board = null;
    const stack = [root.current];
    while (stack.length) {
      const f = stack.pop();
      if (typeof f.type === "function" && isBoardProps(f.memoizedProps)) board = f;
      if (f.sibling) stack.push(f.sibling);
      if (f.child) stack.push(f.child);
    }
    if (board && (board.flags & 1) !== 0 && board !== last) window.__renders.board++;
    if (board) last = board;
  });
};

const swaps = (n, mark) => ({
  active: Array.from({ length: n }, (_, i) => ({
    id: `b${i}`,
    status: i % 2 ? "accepted" : "pending",
    role: i % 3 ? "target" : "requester",
    iConfirmed: false,
    // The stream sends every list whole; from one message to the next only the last swap changes.
    quantity: i === n - 1 ? mark : 2,
    message: i % 4 ? "" : "combinado",
    other: { name: `Parceiro ${i}`, avatar: "", platform: "youtube", slug: `parceiro${i}` },
  })),
  history: [],
  disputes: [],
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(1).padStart(7);
const report = (label, xs, base) => {
  const m = median(xs);
  console.log(
    `${label.padEnd(44)} median ${fmt(m)} ms   spread ${fmt(Math.min(...xs))} - ${fmt(Math.max(...xs))} ms` +
      (base ? `   ratio ${(m / median(base)).toFixed(2)}x` : ""),
  );
};

const h = await start();
try {
  const me = h.control.addMember({ email: "bench@example.test", name: "Bench" });
  for (let i = 0; i < PARTNERS; i++) {
    const p = h.control.addMember({ email: `p${i}@example.test`, name: `Parceiro ${i}`, avatar: "", channels: [{ platform: "youtube", slug: `parceiro${i}` }] });
    h.control.setSwapsProfile(p.sub, { available: true, quantity: 1 + (i % 7), message: i % 2 ? "troco subs" : "" });
  }
  const { page, context } = await h.open({ token: h.control.tokenFor(me.email), init: [commitHook, probe] });
  await page.locator("header.topbar").waitFor({ timeout: 20_000 });
  await until(() => h.control.streamCount("swaps") > 0 && h.control.streamCount("live") > 0, { what: "both streams" });
  await page.locator("nav.topnav button", { hasText: "Tradeloop" }).click();
  await page.locator(".swap-card").nth(PARTNERS - 1).waitFor({ timeout: 30_000 });

  let mark = 100;
  // Sends one message of n swaps and returns the time from its arrival until `shown(mark, n)` holds on a
  // painted frame. `shown` runs in the page, so it is handed over as source text.
  const timed = async (n, shown) => {
    mark++;
    const before = await page.evaluate(() => window.__swapsAt.length);
    const done = page.evaluate(
      ({ before, mark, n, shown }) =>
        new Promise((resolve) => {
          const check = new Function("mark", "n", `return (${shown})(mark, n)`);
          const tick = () => {
            if (window.__swapsAt.length > before && check(mark, n)) {
              const t0 = window.__swapsAt[before];
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
            } else requestAnimationFrame(tick);
          };
          tick();
        }),
      { before, mark, n, shown: shown.toString() },
    );
    h.control.setSwaps(swaps(n, mark));
    return done;
  };
  const pillShows = (_, n) => document.querySelector('[role="tab"] .pill')?.textContent === String(n);
  const rowsShow = (m) => {
    const rows = document.querySelectorAll(".swap-list > .swap-row");
    return rows.length > 0 && rows[rows.length - 1].textContent.includes(` · ${m} subs`);
  };

  // 1. Rows, interleaved: each measured message updates a list of the same size in place.
  await page.getByRole("tab", { name: /Em andamento/ }).click();
  const rows = { big: [], small: [] };
  for (let r = 0; r < RUNS; r++) {
    for (const [key, n] of [
      ["small", SMALL],
      ["big", BIG],
    ]) {
      await timed(n, rowsShow);
      rows[key].push(await timed(n, rowsShow));
    }
  }

  // 2. Find tab with 500 cards against an empty search: a swaps message while cards are on screen.
  await page.getByRole("tab", { name: "Encontrar" }).click();
  const search = page.getByPlaceholder("Buscar por nome ou canal…");
  const find = { cards: [], empty: [] };
  for (let r = 0; r < RUNS; r++) {
    for (const [key, q] of [
      ["empty", "ninguém-tem-esse-nome"],
      ["cards", ""],
    ]) {
      await search.fill(q);
      if (q) await page.getByText("Ninguém encontrado com essa busca.").waitFor({ timeout: 20_000 });
      else await page.locator(".swap-card").nth(PARTNERS - 1).waitFor({ timeout: 20_000 });
      await timed(SMALL, pillShows);
      find[key].push(await timed(BIG, pillShows));
    }
  }

  // 3. Renders: live snapshots that change only the live page, against swaps messages.
  const counts = () => page.evaluate(() => ({ ...window.__renders, live: window.__liveMsgs }));
  const settleFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const liveBefore = await counts();
  const SNAPS = 30;
  for (let i = 0; i < SNAPS; i++) {
    h.control.setLive({ ts: Date.now(), source: "bench", totalOnline: 10 + i, liveCount: 1, channels: [{ key: `youtube:c${i}`, platform: "youtube", slug: `c${i}`, viewers: i, embedUrl: "about:blank" }] });
    await until(async () => (await counts()).live >= liveBefore.live + i + 1, { what: "a live snapshot at the page" });
  }
  await settleFrames();
  const liveAfter = await counts();
  await page.getByRole("tab", { name: /Em andamento/ }).click();
  await settleFrames();
  const swapsBefore = await counts();
  for (let i = 0; i < SNAPS; i++) await timed(SMALL, rowsShow);
  await settleFrames();
  const swapsAfter = await counts();

  console.log(`Tradeloop board, ${RUNS} interleaved runs each`);
  report(`swaps message -> ${SMALL} rows on screen`, rows.small);
  report(`swaps message -> ${BIG} rows on screen`, rows.big, rows.small);
  report(`swaps message, Find with no cards`, find.empty);
  report(`swaps message, Find with ${PARTNERS} cards`, find.cards, find.empty);
  const per = (a, b, n) => ((b - a) / n).toFixed(2);
  console.log(
    `board renders per live snapshot  ${per(liveBefore.board, liveAfter.board, SNAPS)}   (page commits per live snapshot ${per(liveBefore.commits, liveAfter.commits, SNAPS)})`,
  );
  console.log(`board renders per swaps message  ${per(swapsBefore.board, swapsAfter.board, SNAPS)}   (baseline)`);
  await context.close();
  if (liveAfter.board !== liveBefore.board) process.exitCode = 1;
} finally {
  await h.stop();
}
