import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { API_BASE } from "../api/api";
import { liveStreamUrl, swapsStreamUrl } from "./streamData";
import { useLiveStream } from "./useLiveStream";
import { useSwapsStream } from "./useSwapsStream";

class FakeSource {
  static all: FakeSource[] = [];
  readyState = 0;
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public url: string) {
    FakeSource.all.push(this);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  open() {
    this.readyState = 1;
    act(() => this.onopen?.());
  }
  send(data: unknown) {
    act(() => this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) } as MessageEvent));
  }
  fail(closed: boolean) {
    this.readyState = closed ? 2 : 0;
    act(() => this.onerror?.());
  }
}
const last = () => FakeSource.all[FakeSource.all.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  FakeSource.all = [];
  vi.stubGlobal("EventSource", FakeSource);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const chan = (slug: string, viewers = 1) => ({ platform: "youtube", slug, viewers, title: "t" });
const snap = (ts: number, channels = [chan("a")], totalOnline = 5) => ({ ts, source: "s", totalOnline, liveCount: channels.length, channels });

describe("stream addresses", () => {
  it.each([
    ["a+b/c=", "youtube", `/api/live/stream?v=2&platform=youtube&token=a%2Bb%2Fc%3D`],
    ["tk", null, `/api/live/stream?v=2&token=tk`],
  ] as const)("live stream for %s with flavor %s", (token, flavor, path) => {
    expect(liveStreamUrl(token, flavor)).toBe(API_BASE + path);
  });
  it("swaps stream", () => {
    expect(swapsStreamUrl("a+b/")).toBe(API_BASE + "/api/swaps/stream?token=a%2Bb%2F");
  });
});

describe("useLiveStream", () => {
  it("publishes a snapshot only when more than its time changed", () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useLiveStream("tk");
    });
    expect(result.current).toEqual({ ts: 0, source: "", totalOnline: 0, liveCount: 0, channels: [], connected: false });
    const es = last();
    es.open();
    es.send(snap(1));
    const first = result.current;
    expect(first.ts).toBe(1);
    const before = renders;
    es.send(snap(2));
    es.send("not json");
    es.send({ ts: 3, nochannels: true });
    expect(renders).toBe(before);
    expect(result.current).toBe(first);
    es.send(snap(4, [chan("a", 2)]));
    expect(result.current.channels[0].viewers).toBe(2);
    es.send(snap(5, [{ ...chan("a", 2), title: "new" }]));
    expect(result.current.channels[0].title).toBe("new");
  });

  it("stays connected through an error that an open follows within 15 s", () => {
    const { result } = renderHook(() => useLiveStream("tk"));
    const es = last();
    es.open();
    expect(result.current.connected).toBe(true);
    es.fail(false);
    act(() => vi.advanceTimersByTime(14_000));
    es.open();
    act(() => vi.advanceTimersByTime(10_000));
    expect(result.current.connected).toBe(true);
    es.fail(false);
    act(() => vi.advanceTimersByTime(15_000));
    expect(result.current.connected).toBe(false);
    expect(FakeSource.all).toHaveLength(1);
  });

  it("reopens 2 s after the source gives up, again and again, keeping the comparison", () => {
    const { result } = renderHook(() => useLiveStream("tk"));
    last().open();
    last().send(snap(1));
    const shown = result.current;
    for (let i = 1; i <= 3; i++) {
      const es = last();
      es.fail(true);
      es.fail(true);
      act(() => vi.advanceTimersByTime(1999));
      expect(FakeSource.all).toHaveLength(i);
      act(() => vi.advanceTimersByTime(1));
      expect(FakeSource.all).toHaveLength(i + 1);
      expect(last().url).toBe(es.url);
    }
    last().send(snap(9));
    expect(result.current).toBe(shown);
  });

  it("starts over for a new token, keeps the shown snapshot, and a finished run never reopens", () => {
    const { result, rerender, unmount } = renderHook(({ t }) => useLiveStream(t), { initialProps: { t: "a" } });
    const first = last();
    first.send(snap(1));
    first.fail(true);
    rerender({ t: "b" });
    expect(first.closed).toBe(true);
    expect(last().url).toContain("token=b");
    expect(result.current.ts).toBe(1);
    last().send(snap(2));
    expect(result.current.ts).toBe(2);
    act(() => vi.advanceTimersByTime(5000));
    expect(FakeSource.all).toHaveLength(2);
    unmount();
    expect(last().closed).toBe(true);
  });
});

describe("useSwapsStream", () => {
  it("replaces all three lists at once, ignores bad data and reopens after a close", () => {
    const { result } = renderHook(() => useSwapsStream("tk"));
    const swap = { id: 1, status: "accepted", role: "target", iConfirmed: true };
    last().send({ active: [swap], history: [], disputes: [] });
    expect(result.current.active).toHaveLength(1);
    last().send({ active: [], history: [{ ...swap, status: "completed" }], disputes: [] });
    expect(result.current.active).toHaveLength(0);
    expect(result.current.history).toHaveLength(1);
    last().send("{oops");
    last().send({ active: [] });
    expect(result.current.history).toHaveLength(1);
    last().fail(true);
    act(() => vi.advanceTimersByTime(2000));
    expect(FakeSource.all).toHaveLength(2);
  });
});
