import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "./core";
import { clearCache, closeAllLiveViews, closeLiveView, liveViewSetMuted, openLiveView, reloadLiveView, setLiveViewRects } from "./liveViews";
import { clientLog } from "./log";
import { onMemDebug, onMemReload } from "./memWatch";
import { clearSiteData } from "./siteData";
import { hideToTray } from "./tray";

type Call = { command: string; args: Record<string, unknown> };

// Each of the program's own commands with the names the host reads.
const COMMANDS: Array<[string, () => Promise<unknown>, Record<string, unknown>]> = [
  ["open_live_view", () => openLiveView("ana", "https://p/ana", true), { slug: "ana", url: "https://p/ana", muted: true }],
  ["close_live_view", () => closeLiveView("ana"), { slug: "ana" }],
  [
    "set_live_view_rects",
    () => setLiveViewRects([{ slug: "ana", x: 1, y: 2, w: 3, h: 4 }]),
    { rects: [{ slug: "ana", x: 1, y: 2, w: 3, h: 4 }] },
  ],
  ["live_view_set_muted", () => liveViewSetMuted("ana", false), { slug: "ana", muted: false }],
  ["reload_live_view", () => reloadLiveView("ana"), { slug: "ana" }],
  ["close_all_live_views", () => closeAllLiveViews(), {}],
  ["clear_cache", () => clearCache(), {}],
  [
    "clear_site_data",
    () => clearSiteData(["https://www.youtube.com", "https://accounts.google.com"]),
    { origins: ["https://www.youtube.com", "https://accounts.google.com"] },
  ],
  ["client_log", () => clientLog("14:07:09 hb ok"), { msg: "14:07:09 hb ok" }],
  ["hide_to_tray", () => hideToTray(), {}],
];

function fakeHost(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let next = 1;
  const host: HostBridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const a = answers[command];
      if (a instanceof Error) throw a.message;
      return a ?? null;
    }),
    listen: vi.fn((event: string, handler: (p: unknown) => void) => {
      const id = next++;
      handlers.set(id, { event, handler });
      return id;
    }),
    unlisten: vi.fn((_event: string, id: number) => {
      handlers.delete(id);
    }),
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of [...handlers.values()]) if (h.event === event) h.handler(payload);
  };
  return { host, calls, emit, handlers };
}

describe("outside the host", () => {
  beforeEach(() => {
    delete window.__VANTREL__;
  });

  it("calls nothing and says so", async () => {
    const core = await import("./core");
    const win = await import("./window");
    const proc = await import("./process");
    const upd = await import("./updater");
    expect(core.isInsideHost()).toBe(false);
    await expect(core.invoke("client_log", { msg: "x" })).rejects.toBeInstanceOf(core.NotInHostError);
    await expect(win.createWebviewWindow("youtube-oauth", { url: "https://x" })).rejects.toBeInstanceOf(
      core.NotInHostError,
    );
    await expect(win.getAllWindows()).rejects.toBeInstanceOf(core.NotInHostError);
    await expect(proc.relaunch()).rejects.toBeInstanceOf(core.NotInHostError);
    await expect(upd.check()).rejects.toBeInstanceOf(core.NotInHostError);
    const stop = core.listen("mem-debug", () => {});
    expect(() => stop()).not.toThrow();
  });
});

describe("the program's own commands and events", () => {
  afterEach(() => {
    delete window.__VANTREL__;
  });

  it.each(COMMANDS)("%s goes out with its own arguments and answers with the host's", async (command, call, args) => {
    const fake = fakeHost({ [command]: null });
    window.__VANTREL__ = fake.host;
    await expect(call()).resolves.toBeNull();
    expect(fake.calls).toEqual([{ command, args }]);
    window.__VANTREL__ = fakeHost({ [command]: new Error(`${command}: webview não existe`) }).host;
    await expect(call()).rejects.toBe(`${command}: webview não existe`);
  });

  it.each(COMMANDS)("%s is refused outside the host", async (command, call) => {
    const core = await import("./core");
    const err = await call().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(core.NotInHostError);
    expect((err as Error).message).toContain(command);
  });

  it("passes the memory watch's events to their own handlers until they stop listening", () => {
    const fake = fakeHost();
    window.__VANTREL__ = fake.host;
    const readings: string[] = [];
    const totals: number[] = [];
    const stopDebug = onMemDebug((r) => readings.push(r));
    const stopReload = onMemReload((mb) => totals.push(mb));
    fake.emit("mem-debug", "procs=3 total=512MB");
    fake.emit("mem-reload", 2100);
    expect([readings, totals]).toEqual([["procs=3 total=512MB"], [2100]]);
    stopDebug();
    stopReload();
    expect(fake.handlers.size).toBe(0);
    fake.emit("mem-debug", "procs=4 total=600MB");
    expect(readings).toHaveLength(1);
  });

  it("listens to nothing outside the host", () => {
    const seen = vi.fn();
    const stops = [onMemDebug(seen), onMemReload(seen)];
    expect(() => stops.forEach((stop) => stop())).not.toThrow();
  });
});

describe("inside the host", () => {
  let fake: ReturnType<typeof fakeHost>;
  beforeEach(() => {
    fake = fakeHost({
      "plugin:window|get_all_windows": ["main", "youtube-oauth"],
      "plugin:updater|check": { rid: 7, version: "1.0.9", currentVersion: "1.0.8", body: "n", rawJson: {} },
      "plugin:window|close": new Error("plugin:window|close not allowed on window \"x\""),
    });
    window.__VANTREL__ = fake.host;
  });
  afterEach(() => {
    delete window.__VANTREL__;
  });

  it("passes commands and their arguments through and rejects with the host's text", async () => {
    const core = await import("./core");
    await core.invoke("open_live_view", { slug: "a", url: "u", muted: true });
    expect(fake.calls[0]).toEqual({ command: "open_live_view", args: { slug: "a", url: "u", muted: true } });
    const err = await core.invoke("plugin:window|close", { label: "x" }).catch((e) => core.errorText(e));
    expect(err).toContain("not allowed");
  });

  it("creates, lists and closes windows by label", async () => {
    const win = await import("./window");
    const w = await win.createWebviewWindow("youtube-oauth", { url: "https://a/b", title: "Entrar com YouTube", width: 520, height: 760, resizable: true, focus: true });
    expect(w.label).toBe("youtube-oauth");
    expect(fake.calls[0]).toEqual({
      command: "plugin:webview|create_webview_window",
      args: { options: { label: "youtube-oauth", url: "https://a/b", title: "Entrar com YouTube", width: 520, height: 760, resizable: true, focus: true } },
    });
    const all = await win.getAllWindows();
    expect(all.map((x) => x.label)).toEqual(["main", "youtube-oauth"]);
    expect((await win.getWindow("nope"))).toBeNull();
  });

  it("runs a destroyed handler once, for its own window only", async () => {
    const win = await import("./window");
    const w = new win.WebviewWindow("twitch-oauth");
    const seen = vi.fn();
    await w.onceDestroyed(seen);
    fake.emit(win.WINDOW_DESTROYED_EVENT, "kick-oauth");
    await Promise.resolve();
    expect(seen).not.toHaveBeenCalled();
    fake.emit(win.WINDOW_DESTROYED_EVENT, "twitch-oauth");
    fake.emit(win.WINDOW_DESTROYED_EVENT, "twitch-oauth");
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("checks for an update and passes download events from its channel", async () => {
    const upd = await import("./updater");
    const u = await upd.check();
    expect(u?.version).toBe("1.0.9");
    const events: unknown[] = [];
    (fake.host.invoke as ReturnType<typeof vi.fn>).mockImplementationOnce(async (command: string, args: Record<string, unknown>) => {
      fake.calls.push({ command, args });
      fake.emit(String(args.channel), { event: "Started", data: { contentLength: 10 } });
      fake.emit(String(args.channel), { event: "Finished" });
      return null;
    });
    await u!.downloadAndInstall((e) => events.push(e));
    expect(fake.calls.at(-1)?.command).toBe("plugin:updater|download_and_install");
    expect(fake.calls.at(-1)?.args.rid).toBe(7);
    expect(events).toEqual([{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }]);
    expect(fake.handlers.size).toBe(0);
  });

  it("restarts through the process plugin", async () => {
    const proc = await import("./process");
    await proc.relaunch();
    expect(fake.calls[0].command).toBe("plugin:process|restart");
  });
});
