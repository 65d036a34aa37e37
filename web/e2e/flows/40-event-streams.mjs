// Page flow: the live and swaps event streams.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until } from "../harness.mjs";
import { commitHook } from "../commitHook.mjs";
import { byToken, h, member, shellShown } from "../kit.mjs";

describe("event streams", () => {
  const snap = (ts, viewers) => ({
    ts,
    source: "fake",
    totalOnline: 3,
    liveCount: 1,
    channels: [{ key: "youtube:ana", platform: "youtube", slug: "ana", title: "t", viewers, embedUrl: "https://e/x" }],
  });
  // Records every live snapshot the page publishes: at each React commit (reported through the
  // developer-tools hook, `commitHook`) the shell's snapshot state is looked up, and a new object is a
  // new publication.
  // Live messages that reach the page are counted as well, so a test knows when the page has had them.
  const watchSnapshots = () => {
    window.__published = [];
    window.__liveMsgs = 0;
    let last = null;
    const Source = window.EventSource;
    window.EventSource = class extends Source {
      constructor(url, init) {
        super(url, init);
        if (String(url).includes("/api/live/stream")) this.addEventListener("message", () => window.__liveMsgs++);
      }
    };
    const isSnapshot = (v) => v !== null && typeof v === "object" && Array.isArray(v.channels) && "liveCount" in v && "ts" in v;
    window.__onCommit = window.__onCommit ?? [];
    window.__onCommit.push((root) => {
      const stack = [root.current];
      while (stack.length) {
        const f = stack.pop();
        if (typeof f.type === "function") {
          for (let hook = f.memoizedState; hook && typeof hook === "object" && "next" in hook; hook = hook.next) {
            const v = hook.memoizedState;
            if (isSnapshot(v) && v !== last) {
              last = v;
              window.__published.push([v.ts, v.channels[0]?.viewers ?? null]);
            }
          }
        }
        if (f.sibling) stack.push(f.sibling);
        if (f.child) stack.push(f.child);
      }
    });
  };

  it("drops snapshots that differ only in their time and publishes real changes", async () => {
    const m = member();
    const token = m.token();
    h.control.setLive(snap(1, 10));
    const { page, context } = await h.open({ token, init: [commitHook, watchSnapshots] });
    await shellShown(page);
    const published = () => page.evaluate(() => window.__published);
    const first = await until(async () => {
      const p = await published();
      return p.length === 2 && p;
    }, { what: "the first snapshot" });
    assert.deepEqual(first[0], [0, null], "nothing before the first snapshot");
    assert.equal(first[1][1], 10);
    const had = await page.evaluate(() => window.__liveMsgs);
    h.control.setLive(snap(2, 10));
    h.control.setLive(snap(3, 10));
    h.control.sendLiveRaw("not json");
    await until(async () => (await page.evaluate(() => window.__liveMsgs)) >= had + 3, { what: "three messages at the page" });
    h.control.setLive(snap(4, 11));
    await until(async () => (await published()).length > 2, { what: "a changed viewer count published" });
    assert.deepEqual(await published(), [...first, [4, 11]], "only the real change was published");
    await context.close();
  });

  it("opens a new stream 2 s after the backend closes it", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    const liveReqs = () => byToken(token, "GET", "/api/live/stream");
    await until(() => liveReqs().length === 1 && h.control.streamCount("live") >= 1, { what: "the live stream" });
    assert.deepEqual(liveReqs()[0].query, { v: "2", platform: "youtube", token });
    // The engine reconnects by itself once; answered with an error it gives up and the page takes over.
    const undo = h.control.rule({ method: "GET", path: "/api/live/stream", token, status: 500, body: { error: "x" }, times: 1 });
    h.control.closeStreams("live");
    await until(() => liveReqs().length >= 3, { timeout: 8000, what: "the stream reopened" });
    const [, failed, reopened] = liveReqs();
    assert.ok(reopened.at - failed.at >= 1900, `reopened after ${reopened.at - failed.at} ms`);
    await until(() => h.control.streamCount("live") >= 1, { what: "an open stream" });
    undo();
    await context.close();
  });

  it("counts swaps waiting for the member in the navigation badge", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await until(() => byToken(token, "GET", "/api/swaps/stream").length === 1, { what: "the swaps stream" });
    h.control.setSwaps({
      active: [
        { id: 1, status: "pending", role: "target" },
        { id: 2, status: "pending", role: "requester" },
        { id: 3, status: "accepted", role: "requester", iConfirmed: false },
        { id: 4, status: "accepted", role: "target", iConfirmed: true },
      ],
      history: [],
      disputes: [],
    });
    await page.locator(".nav-badge").filter({ hasText: "2" }).waitFor();
    h.control.setSwaps({ active: [], history: [], disputes: [] });
    await page.locator(".nav-badge").waitFor({ state: "detached" });
    await context.close();
  });
});

