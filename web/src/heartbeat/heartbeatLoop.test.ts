import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHeartbeatLoop, type WorkerOut } from "./heartbeatLoop";

// Runs the loop on Vitest's fake clock; the "network" is a function per test.
function setup(respond: () => Promise<Response>) {
  const posted: WorkerOut[] = [];
  const fetch = vi.fn((_url: RequestInfo | URL, _init?: RequestInit) => respond());
  const handle = createHeartbeatLoop({
    fetch: fetch as unknown as typeof globalThis.fetch,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    post: (m) => posted.push(m),
  });
  return { posted, fetch, handle };
}

const ok = (body = "{}") => async () => new Response(body, { status: 200 });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("heartbeat worker", () => {
  it("beats at once and then every interval with the exact request", async () => {
    const { fetch, handle, posted } = setup(ok());
    handle({ type: "start", base: "http://b", token: "tk", appVersion: "1.0.8", app: "youtube", interval: 5000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]).toEqual([
      "http://b/api/heartbeat",
      {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer tk" },
        body: '{"stream":null,"viewers":0,"appVersion":"1.0.8","app":"youtube"}',
      },
    ]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(posted).toEqual([{ type: "ok" }, { type: "ok" }]);
    handle({ type: "stop" });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([0, undefined, -3])("interval %s means 5000 ms", async (interval) => {
    const { fetch, handle } = setup(ok());
    handle({ type: "start", base: "", token: "t", appVersion: "v", interval });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(JSON.parse(fetch.mock.calls[0][1]!.body as string)).toEqual({ stream: null, viewers: 0, appVersion: "v" });
  });

  it.each<[string, () => Promise<Response>, WorkerOut[]]>([
    ["a fresh token", ok('{"token":"new"}'), [{ type: "ok" }, { type: "refreshed", token: "new" }]],
    ["an empty token", ok('{"token":""}'), [{ type: "ok" }]],
    ["a body that is not JSON", ok("<html>"), [{ type: "ok" }]],
    ["a 401", async () => new Response('{"error":"x"}', { status: 401 }), [{ type: "fail", msg: "HTTP 401" }]],
    ["a failed connection", async () => Promise.reject(new TypeError("Failed to fetch")), [{ type: "fail", msg: "Failed to fetch" }]],
    ["an error without a message", async () => Promise.reject(new Error("")), [{ type: "fail", msg: "erro" }]],
  ])("a reply with %s", async (_, respond, want) => {
    const { handle, posted } = setup(respond);
    handle({ type: "start", base: "", token: "t", appVersion: "v", interval: 5000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(posted).toEqual(want);
  });

  it("reports a timer held up for 20 s before that tick's heartbeat", async () => {
    const { handle, posted } = setup(ok());
    handle({ type: "start", base: "", token: "t", appVersion: "v", interval: 5000 });
    await vi.advanceTimersByTimeAsync(0);
    // The clock jumps while no timer runs, as when the machine sleeps.
    vi.setSystemTime(Date.now() + 15_000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(posted).toEqual([{ type: "ok" }, { type: "gap", sec: 20 }, { type: "ok" }]);
  });

  it.each<[string, number, WorkerOut[]]>([
    ["exactly 12 s", 12_000, []],
    ["just over 12 s", 12_001, [{ type: "gap", sec: 12 }]],
    ["12.5 s, rounded up", 12_500, [{ type: "gap", sec: 13 }]],
    ["14.4 s, rounded down", 14_400, [{ type: "gap", sec: 14 }]],
  ])("a tick %s after the previous one", async (_, between, gap) => {
    const { handle, posted } = setup(ok());
    handle({ type: "start", base: "", token: "t", appVersion: "v", interval: 5000 });
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(Date.now() + between - 5000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(posted).toEqual([{ type: "ok" }, ...gap, { type: "ok" }]);
  });

  it("ticks are not chained: a slow backend sees several heartbeats in flight", async () => {
    const { fetch, handle } = setup(() => new Promise(() => {}));
    handle({ type: "start", base: "", token: "t", appVersion: "v", interval: 5000 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it("a token message replaces the token unless empty; a restart forgets the last tick", async () => {
    const { fetch, handle, posted } = setup(ok());
    handle({ type: "start", base: "", token: "a", appVersion: "v", interval: 5000 });
    handle({ type: "token", token: "" });
    await vi.advanceTimersByTimeAsync(5000);
    handle({ type: "token", token: "b" });
    await vi.advanceTimersByTimeAsync(5000);
    const auth = fetch.mock.calls.map((c) => (c[1]!.headers as Record<string, string>).Authorization);
    expect(auth).toEqual(["Bearer a", "Bearer a", "Bearer b"]);
    vi.setSystemTime(Date.now() + 60_000);
    handle({ type: "start", base: "", token: "c", appVersion: "v", interval: 5000 });
    handle({ type: "bogus" });
    handle(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(posted.some((m) => m.type === "gap")).toBe(false);
  });
});
