import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useHeartbeat } from "./useHeartbeat";
import { API_BASE } from "../api/api";

const logs: string[] = [];
vi.mock("./clientLog", () => ({ clientLog: (t: string) => logs.push(t) }));

class FakeWorker {
  static all: FakeWorker[] = [];
  static failCreate = false;
  posted: unknown[] = [];
  terminated = false;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  constructor(
    public url: URL,
    public opts: WorkerOptions,
  ) {
    if (FakeWorker.failCreate) throw new Error("no module workers");
    FakeWorker.all.push(this);
  }
  postMessage(m: unknown) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  emit(data: unknown) {
    act(() => this.onmessage?.({ data } as MessageEvent));
  }
}

const last = () => FakeWorker.all[FakeWorker.all.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  logs.length = 0;
  FakeWorker.all = [];
  FakeWorker.failCreate = false;
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("useHeartbeat", () => {
  it("starts a module worker with the session, reports its health and logs", () => {
    const { result } = renderHook(() => useHeartbeat("tk", null, 5000));
    expect(result.current).toBe("idle");
    const w = last();
    expect(w.opts).toEqual({ type: "module" });
    expect(w.posted).toEqual([{ type: "start", base: API_BASE, token: "tk", appVersion: "1.0.8", app: "youtube", interval: 5000 }]);
    w.emit({ type: "ok" });
    expect(result.current).toBe("ok");
    w.emit({ type: "ok" });
    act(() => vi.advanceTimersByTime(61_000));
    w.emit({ type: "ok" });
    w.emit({ type: "gap", sec: 20 });
    expect(logs).toEqual(["hb ok", "hb ok", "hb GAP 20s (timer travou)"]);
  });

  it.each<[string, number, string[]]>([
    ["exactly 60 s", 60_000, ["hb ok"]],
    ["just over 60 s", 60_001, ["hb ok", "hb ok"]],
  ])("logs a success again only when more than 60 s passed: %s", (_, after, want) => {
    renderHook(() => useHeartbeat("tk"));
    const w = last();
    w.emit({ type: "ok" });
    act(() => vi.advanceTimersByTime(after));
    w.emit({ type: "ok" });
    expect(logs).toEqual(want);
  });

  it("turns to error only after 15 s of failures without a success", () => {
    const { result } = renderHook(() => useHeartbeat("tk"));
    const w = last();
    w.emit({ type: "ok" });
    w.emit({ type: "fail", msg: "HTTP 500" });
    act(() => vi.advanceTimersByTime(5000));
    w.emit({ type: "fail", msg: "HTTP 500" });
    act(() => vi.advanceTimersByTime(5000));
    w.emit({ type: "fail", msg: "HTTP 500" });
    act(() => vi.advanceTimersByTime(4000));
    w.emit({ type: "ok" });
    act(() => vi.advanceTimersByTime(20_000));
    expect(result.current).toBe("ok");
    w.emit({ type: "fail", msg: "Failed to fetch" });
    act(() => vi.advanceTimersByTime(14_999));
    expect(result.current).toBe("ok");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe("error");
    expect(logs.filter((l) => l.startsWith("hb FAIL: "))).toEqual([
      "hb FAIL: HTTP 500",
      "hb FAIL: HTTP 500",
      "hb FAIL: HTTP 500",
      "hb FAIL: Failed to fetch",
    ]);
  });

  it("hands a refreshed token on and restarts the worker when the token changes", () => {
    const onToken = vi.fn();
    const { rerender, result } = renderHook(({ token }) => useHeartbeat(token, null, 5000, onToken), {
      initialProps: { token: "a" },
    });
    const first = last();
    first.emit({ type: "ok" });
    first.emit({ type: "refreshed", token: "b" });
    expect(onToken).toHaveBeenCalledWith("b");
    rerender({ token: "b" });
    expect(first.posted.at(-1)).toEqual({ type: "stop" });
    expect(first.terminated).toBe(true);
    expect(FakeWorker.all).toHaveLength(2);
    expect(last().posted[0]).toMatchObject({ type: "start", token: "b" });
    expect(result.current).toBe("ok");
    // A torn-down run ignores late messages.
    first.emit({ type: "refreshed", token: "zzz" });
    expect(onToken).toHaveBeenCalledTimes(1);
  });

  it("does nothing without a token", () => {
    renderHook(() => useHeartbeat(null));
    expect(FakeWorker.all).toHaveLength(0);
  });

  describe("fallback", () => {
    function backend(...replies: Array<() => Response | Promise<Response>>) {
      const f = vi.fn(async () => (replies.length > 1 ? replies.shift()! : replies[0])());
      vi.stubGlobal("fetch", f);
      return f;
    }

    it("beats from the page when the worker cannot be created, without a log line", async () => {
      FakeWorker.failCreate = true;
      const f = backend(
        () => new Response('{"error":"token expirado"}', { status: 401 }),
        () => new Response('{"token":"fresh"}', { status: 200 }),
      );
      const onToken = vi.fn();
      renderHook(() => useHeartbeat("tk", undefined, 5000, onToken));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(f).toHaveBeenCalledTimes(1);
      const [url, init] = f.mock.calls[0] as unknown as [string, RequestInit];
      expect(url).toBe(API_BASE + "/api/heartbeat");
      expect(JSON.parse(init.body as string)).toEqual({ stream: null, viewers: 0, appVersion: "1.0.8", app: "youtube" });
      expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tk" });
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(f).toHaveBeenCalledTimes(2);
      expect(logs).toEqual(["hb FAIL: token expirado", "hb ok"]);
      expect(onToken).toHaveBeenCalledWith("fresh");
    });

    it("switches once when the worker reports an error and stops with the run", async () => {
      const f = backend(() => new Response("{}", { status: 200 }));
      const { unmount } = renderHook(() => useHeartbeat("tk"));
      const w = last();
      act(() => w.onerror?.(new Event("error")));
      act(() => w.onerror?.(new Event("error")));
      expect(w.terminated).toBe(true);
      await act(() => vi.advanceTimersByTimeAsync(10_000));
      expect(f).toHaveBeenCalledTimes(3);
      expect(logs.filter((l) => l === "worker erro → fallback")).toHaveLength(1);
      unmount();
      await act(() => vi.advanceTimersByTimeAsync(20_000));
      expect(f).toHaveBeenCalledTimes(3);
    });
  });

  it("sends the offline request at unload while running, and not after", async () => {
    const f = vi.fn(async () => new Response(""));
    vi.stubGlobal("fetch", f);
    const { unmount } = renderHook(() => useHeartbeat("tk"));
    window.dispatchEvent(new Event("beforeunload"));
    expect(f).toHaveBeenCalledTimes(1);
    const [url, init] = f.mock.calls[0] as unknown as [string, RequestInit];
    expect([url, init.body]).toEqual([API_BASE + "/api/offline", '{"app":"youtube"}']);
    unmount();
    window.dispatchEvent(new Event("beforeunload"));
    expect(f).toHaveBeenCalledTimes(1);
  });
});
