import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { PlatformKey } from "../api/api";
import { fakeWindowsHost } from "../testing/fakeWindowsHost";
import { RESET_ORIGINS, SIGN_IN_PAGES } from "./signInWindow";
import { usePlatformAccount, watchIdentity } from "./usePlatformAccount";

// The backend as the controller sees it: the status reply (or a failure), the connect reply, and replies
// held back so that a test decides their order.
type Reply = { status?: number; body: unknown } | "network";
let status: Reply;
let connectReply: Reply;
let hold = false;
const held: Array<{ reply: Reply; release: () => void }> = [];
const asked: string[] = [];

function respond(r: Reply): Response {
  if (r === "network") throw new TypeError("Failed to fetch");
  return new Response(typeof r.body === "string" ? r.body : JSON.stringify(r.body), { status: r.status ?? 200 });
}

const ok = (body: unknown): Reply => ({ body });
const polls = () => asked.filter((p) => p.endsWith("/me")).length;

let host: ReturnType<typeof fakeWindowsHost>;
let opened: Array<[string, string, string]>;

beforeAll(async () => {
  // Loaded once here so that the code's own on-demand imports resolve without real waits.
  await import("../bridge/window");
  await import("../bridge/event");
});

beforeEach(() => {
  vi.useFakeTimers();
  status = ok({ connected: false, oauthConfigured: true });
  connectReply = ok({ url: "https://signin.example/start?state=s1" });
  hold = false;
  held.length = 0;
  asked.length = 0;
  opened = [];
  host = fakeWindowsHost();
  window.__VANTREL__ = host.host;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const u = new URL(url);
      asked.push(u.pathname + u.search);
      if (u.pathname.endsWith("/connect")) return respond(connectReply);
      if (hold) {
        const reply = status;
        return new Promise<Response>((resolve, reject) =>
          held.push({
            reply,
            release: () => {
              try {
                resolve(respond(reply));
              } catch (e) {
                reject(e);
              }
            },
          }),
        );
      }
      return respond(status);
    }),
  );
  vi.stubGlobal("open", (...a: string[]) => {
    opened.push([a[0], a[1], a[2]]);
    return null;
  });
});

afterEach(() => {
  cleanup();
  delete window.__VANTREL__;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Lets replies, host answers and the updates they cause land. */
async function settle() {
  for (let i = 0; i < 20; i++) await act(async () => {});
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

async function mount(platform: PlatformKey = "youtube", token = "tk") {
  const onSignal = vi.fn();
  const hook = renderHook(({ t, p }) => usePlatformAccount(t, p, onSignal), { initialProps: { t: token, p: platform } });
  await settle();
  return { ...hook, onSignal };
}

describe("polling cadence", () => {
  it("polls at mount, every minute, on focus, every 1.5 s while waiting, and anew for a new token", async () => {
    const { result, rerender } = await mount();
    expect(polls()).toBe(1);
    expect(asked[0]).toBe("/api/youtube/me");
    await advance(59_999);
    expect(polls()).toBe(1);
    await advance(1);
    expect(polls()).toBe(2);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(polls()).toBe(3);

    await act(() => result.current.connect());
    await settle();
    expect(result.current.waiting).toBe(true);
    expect(polls()).toBe(4); // waiting changed: at once
    await advance(1_499);
    expect(polls()).toBe(4);
    await advance(1);
    expect(polls()).toBe(5);
    await advance(1_500);
    expect(polls()).toBe(6);

    host.userClose("youtube-oauth");
    await settle();
    expect(result.current.waiting).toBe(false);
    expect(polls()).toBe(7);
    await advance(30_000);
    rerender({ t: "tk2", p: "youtube" });
    await settle();
    expect(polls()).toBe(8); // a new token restarts the cadence
    await advance(59_999);
    expect(polls()).toBe(8);
    await advance(1);
    expect(polls()).toBe(9);
  });

  it("keeps the same status object while the reply's text is unchanged", async () => {
    status = ok({ connected: true, account: { slug: "ana" } });
    const { result } = await mount();
    const first = result.current.status;
    expect(first).toMatchObject({ connected: true, platform: "youtube", account: { slug: "ana" } });
    await act(() => result.current.refresh());
    expect(result.current.status).toBe(first);
    status = ok({ connected: true, account: { slug: "bia" } });
    await act(() => result.current.refresh());
    expect(result.current.status).not.toBe(first);
    expect(result.current.status?.account?.slug).toBe("bia");
  });
});

describe("reload signal and the end of a sign-in", () => {
  it.each<[string, PlatformKey, number]>([
    ["YouTube after 8 s", "youtube", 8_000],
    ["Kick at once", "kick", 0],
    ["Twitch at once", "twitch", 0],
  ])("signIn: %s the window closes and the players reload; the wait ends at once", async (_, platform, delay) => {
    status = ok({ connected: true, oauthConfigured: true, watch: { slug: "old", connectedAt: 100 } });
    const { result, onSignal } = await mount(platform);
    await act(() => result.current.signIn());
    await settle();
    expect(asked).toContain(`/api/${platform}/connect?role=watch`);
    expect(host.windows).toEqual(["main", `${platform}-oauth`]);
    expect(host.creates()[0]).toEqual({
      label: `${platform}-oauth`,
      url: "https://signin.example/start?state=s1",
      title: `Entrar com ${{ kick: "Kick", twitch: "Twitch", youtube: "YouTube" }[platform]}`,
      width: 520,
      height: 760,
      resizable: true,
      focus: true,
    });
    expect(onSignal).toHaveBeenCalledTimes(1); // signIn's own signal
    expect(result.current.waiting).toBe(true);

    status = ok({ connected: true, oauthConfigured: true, watch: { slug: "new", connectedAt: 200 } });
    await advance(1_500);
    expect(result.current.waiting).toBe(false);
    if (delay > 0) {
      await advance(delay - 1);
      expect(onSignal).toHaveBeenCalledTimes(1);
      expect(host.closes()).toEqual([]);
      await advance(1);
    }
    expect(onSignal).toHaveBeenCalledTimes(2);
    expect(host.closes()).toEqual([`${platform}-oauth`]);
    expect(host.windows).toEqual(["main"]);
    // The address carries sign-in state: it goes to the window and nowhere else, the log included.
    const elsewhere = host.calls.filter((c) => c.command !== "plugin:webview|create_webview_window");
    expect(JSON.stringify(elsewhere)).not.toContain("state=s1");
  });

  it.each<[string, Reply[], number]>([
    ["first poll connected sends none", [ok({ connected: true })], 0],
    ["false then true sends one", [ok({ connected: false }), ok({ connected: true })], 1],
    ["true, false, true sends one", [ok({ connected: true }), ok({ connected: false }), ok({ connected: true })], 1],
    ["a failed poll between keeps the known value", [ok({ connected: false }), "network", ok({ connected: true })], 1],
  ])("connected: %s", async (_, replies, signals) => {
    status = replies[0];
    const { result, onSignal } = await mount("kick");
    for (const r of replies.slice(1)) {
      status = r;
      await act(() => result.current.refresh());
    }
    expect(onSignal).toHaveBeenCalledTimes(signals);
  });

  it("connect: the window stays until connected, then one signal after the delay and the close", async () => {
    const { result, onSignal } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    expect(asked).toContain("/api/youtube/connect?role=showcase");
    expect(host.windows).toContain("youtube-oauth");
    status = ok({ connected: false, watch: { slug: "x", connectedAt: 5 } }); // a watch alone is no result here
    await advance(1_500);
    expect(result.current.waiting).toBe(true);
    status = ok({ connected: true, watch: { slug: "x", connectedAt: 5 } });
    await advance(1_500);
    expect(result.current.waiting).toBe(false);
    expect(onSignal).not.toHaveBeenCalled();
    await advance(8_000);
    expect(onSignal).toHaveBeenCalledTimes(1);
    expect(host.closes()).toEqual(["youtube-oauth"]);
  });

  it.each<[string, unknown, unknown, boolean]>([
    ["no watch, still none", undefined, undefined, false],
    ["no watch, then one", undefined, { slug: "a" }, true],
    ["a watch, then the same", { slug: "a", connectedAt: 1 }, { slug: "b", connectedAt: 1 }, false],
    ["a watch, then a newer sign-in", { slug: "a", connectedAt: 1 }, { slug: "a", connectedAt: 2 }, true],
    ["a watch, then none", { slug: "a" }, undefined, true],
    ["connectedAt 0 counts as 0, not as the slug", { slug: "a", connectedAt: 0 }, { slug: "0" }, false],
  ])("signIn baseline: %s", async (_, before, after, ends) => {
    status = ok({ connected: true, watch: before });
    const { result } = await mount("kick");
    await act(() => result.current.signIn());
    await settle();
    status = ok({ connected: true, watch: after });
    await advance(1_500);
    expect(result.current.waiting).toBe(!ends);
  });

  it("reads the watch identity from connectedAt, else the slug", () => {
    expect(watchIdentity(null)).toBeNull();
    expect(watchIdentity({ watch: null })).toBeNull();
    expect(watchIdentity({ watch: { slug: "a", connectedAt: 0 } })).toBe("0");
    expect(watchIdentity({ watch: { slug: "a", connectedAt: null } })).toBe("a");
    expect(watchIdentity({ watch: { slug: "a", connectedAt: "2026-01-01" } })).toBe("2026-01-01");
  });
});

describe("sign-in windows", () => {
  it("a replaced window's end does not end the newer wait; the current one's ends it without a signal", async () => {
    const { result, onSignal } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    await act(() => result.current.connect());
    await settle();
    // The second opening closed the first window: its destroyed event came, the wait goes on.
    expect(host.closes()).toEqual(["youtube-oauth"]);
    expect(host.windows).toEqual(["main", "youtube-oauth"]);
    expect(result.current.waiting).toBe(true);
    host.userClose("youtube-oauth");
    await settle();
    expect(result.current.waiting).toBe(false);
    await advance(10_000);
    expect(onSignal).not.toHaveBeenCalled();
  });

  it("a double click opens one window and its close still ends the wait", async () => {
    const { result } = await mount("youtube");
    await act(async () => {
      void result.current.connect();
      void result.current.connect();
    });
    await settle();
    expect(host.windows).toEqual(["main", "youtube-oauth"]);
    expect(result.current.err).toBe("");
    host.userClose("youtube-oauth");
    await settle();
    expect(result.current.waiting).toBe(false);
  });

  it("a window that cannot be created ends the wait with the shell's text", async () => {
    host.refuse("plugin:webview|create_webview_window", "the browser is no longer running");
    const { result } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    expect(result.current.waiting).toBe(false);
    expect(result.current.err).toBe("the browser is no longer running");
  });

  it("a delayed close never closes a newer window of the platform", async () => {
    status = ok({ connected: true, watch: { slug: "a", connectedAt: 1 } });
    const { result } = await mount("youtube");
    await act(() => result.current.signIn());
    await settle();
    status = ok({ connected: true, watch: { slug: "a", connectedAt: 2 } });
    await advance(1_500);
    expect(result.current.waiting).toBe(false);
    await advance(3_000);
    await act(() => result.current.startSwap()); // opens the platform's sign-in page in the window
    await settle();
    const closesBefore = host.closes().length;
    await advance(10_000);
    expect(host.closes().length).toBe(closesBefore);
    expect(host.windows).toEqual(["main", "youtube-oauth"]);
    expect(host.urls.get("youtube-oauth")).toBe(SIGN_IN_PAGES.youtube);
  });

  it("unmounting cancels the delayed signal and close", async () => {
    status = ok({ connected: false });
    const { result, onSignal, unmount } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    status = ok({ connected: true });
    await advance(1_500);
    unmount();
    await advance(20_000);
    expect(onSignal).not.toHaveBeenCalled();
    expect(host.closes()).toEqual([]);
  });

  it("outside the host opens a new tab and calls nothing", async () => {
    delete window.__VANTREL__;
    const { result, onSignal } = await mount("twitch");
    await act(() => result.current.connect());
    await act(() => result.current.signIn());
    await act(() => result.current.resetLogin());
    expect(opened).toEqual([
      ["https://signin.example/start?state=s1", "_blank", "noopener,noreferrer"],
      ["https://signin.example/start?state=s1", "_blank", "noopener,noreferrer"],
      ["https://www.twitch.tv/", "_blank", "noopener,noreferrer"],
    ]);
    expect(result.current.waiting).toBe(false);
    expect(result.current.swapping).toBe(true);
    expect(onSignal).toHaveBeenCalledTimes(1); // signIn's own
    expect(host.calls).toEqual([]);
  });
});

describe("login reset", () => {
  it("closes the window, clears the platform's data, signals, then opens the sign-in page", async () => {
    const { result, onSignal } = await mount("youtube");
    await act(() => result.current.startSwap());
    await settle();
    host.calls.length = 0;
    const order: string[] = [];
    onSignal.mockImplementation(() => order.push(`signal after ${host.commands().join(",")}`));
    await act(() => result.current.resetLogin());
    await settle();
    expect(host.calls.find((c) => c.command === "clear_site_data")?.args).toEqual({ origins: [...RESET_ORIGINS.youtube] });
    expect(host.commands()).toEqual([
      "plugin:window|get_all_windows",
      "plugin:window|close",
      "clear_site_data",
      "plugin:window|get_all_windows",
      "plugin:webview|create_webview_window",
    ]);
    expect(order).toEqual(["signal after plugin:window|get_all_windows,plugin:window|close,clear_site_data"]);
    expect(host.urls.get("youtube-oauth")).toBe(SIGN_IN_PAGES.youtube);
    expect(result.current.swapping).toBe(true);
    expect(result.current.resetting).toBe(false);
  });

  it("stops at a failed clearing with the host's text and opens nothing", async () => {
    host.refuse("clear_site_data", "webview não existe");
    const { result, onSignal } = await mount("kick");
    await act(() => result.current.resetLogin());
    await settle();
    expect(result.current.err).toBe("webview não existe");
    expect(result.current.swapping).toBe(false);
    expect(result.current.resetting).toBe(false);
    expect(onSignal).not.toHaveBeenCalled();
    expect(host.creates()).toEqual([]);
  });

  it("names the sign-in pages and reset origins of each platform", () => {
    expect(SIGN_IN_PAGES.youtube).toBe(
      "https://accounts.google.com/ServiceLogin?service=youtube&continue=https%3A%2F%2Fwww.youtube.com%2Fsignin%3Faction_handle_signin%3Dtrue%26app%3Ddesktop%26next%3D%252F",
    );
    expect(Object.values(RESET_ORIGINS).map((l) => l.length)).toEqual([5, 6, 6]);
    for (const l of Object.values(RESET_ORIGINS)) for (const o of l) expect(o).toMatch(/^https:\/\/[a-z.]+$/);
  });
});

describe("failures and odd replies", () => {
  it("shows a status failure only until a poll has succeeded", async () => {
    status = { status: 500, body: {} };
    const { result } = await mount("youtube");
    expect(result.current.err).toBe("falha ao consultar YouTube");
    expect(result.current.status).toBeNull();
    status = ok({ connected: true });
    await act(() => result.current.refresh());
    expect(result.current.err).toBe("");
    const kept = result.current.status;
    status = "network";
    await act(() => result.current.refresh());
    expect(result.current.err).toBe("");
    expect(result.current.status).toBe(kept);
  });

  it.each<[string, Reply, string]>([
    ["the backend's error", { status: 403, body: { error: "conta suspensa" } }, "conta suspensa"],
    ["no error text", { status: 502, body: "bad gateway" }, "falha ao iniciar conexão YouTube"],
    ["no address", ok({}), "falha ao iniciar conexão YouTube"],
    ["another scheme", ok({ url: "javascript:alert(1)" }), "falha ao iniciar conexão YouTube"],
    ["a file address", ok({ url: "file:///etc/passwd" }), "falha ao iniciar conexão YouTube"],
    ["plain http elsewhere", ok({ url: "http://signin.example/x" }), "falha ao iniciar conexão YouTube"],
    ["no text", ok({ url: 42 }), "falha ao iniciar conexão YouTube"],
  ])("connect fails on %s, opens nothing and does not wait", async (_, reply, text) => {
    connectReply = reply;
    const { result } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    expect(result.current.err).toBe(text);
    expect(result.current.waiting).toBe(false);
    expect(host.creates()).toEqual([]);
    delete window.__VANTREL__;
    await act(() => result.current.signIn());
    expect(opened).toEqual([]);
  });

  it("opens an address on the backend's own origin", async () => {
    connectReply = ok({ url: "https://api.vantrel.app/oauth/start" });
    const { result } = await mount("youtube");
    await act(() => result.current.connect());
    await settle();
    expect(host.urls.get("youtube-oauth")).toBe("https://api.vantrel.app/oauth/start");
  });

  it("drops a poll reply older than the last applied: no guide back, no second signal", async () => {
    const { result, onSignal } = await mount("kick");
    hold = true;
    status = ok({ connected: false });
    void result.current.refresh();
    status = ok({ connected: true });
    void result.current.refresh();
    await settle();
    held[1].release();
    await settle();
    expect(result.current.status?.connected).toBe(true);
    expect(onSignal).toHaveBeenCalledTimes(1);
    held[0].release();
    await settle();
    expect(result.current.status?.connected).toBe(true);
    status = ok({ connected: true });
    hold = false;
    await act(() => result.current.refresh());
    expect(onSignal).toHaveBeenCalledTimes(1);
  });

  it("drops a reply that lands after unmount", async () => {
    const { result, unmount } = await mount("kick");
    hold = true;
    status = ok({ connected: true });
    void result.current.refresh();
    await settle();
    unmount();
    held[0].release();
    await settle();
    expect(result.current.status?.connected).toBe(false);
  });

  it.each<[string, unknown]>([
    ["a text account", { connected: true, account: "ana", watch: 7 }],
    ["an array watch", { connected: true, account: [1], watch: ["x"] }],
    ["a reply that is a list", [1, 2]],
  ])("takes %s as absent", async (_, body) => {
    status = ok(body);
    const { result } = await mount("youtube");
    expect(result.current.status?.account ?? null).toBeNull();
    expect(result.current.status?.watch ?? null).toBeNull();
    expect(watchIdentity(result.current.status)).toBeNull();
  });
});
