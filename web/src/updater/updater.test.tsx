import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, renderHook } from "@testing-library/react";
import { TextProvider } from "../i18n/i18n";
import { UpdateBanner, UpdateStrip } from "./UpdateBanner";
import { CHECK_INTERVAL_MS, useUpdater, type UpdateState } from "./useUpdater";

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";
const FOUND = { rid: 7, version: "1.0.9", currentVersion: "1.0.8", date: null, body: "Correções", rawJson: {} };

// Download events as the host sends them.
const started = (contentLength: number | null) => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength: number) => ({ event: "Progress", data: { chunkLength } });
const FINISHED = { event: "Finished" };

interface Download {
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

// The host as the updater and the process plugin show it to the page: the check answers what the test
// says (or waits), a download waits until the test ends it and meanwhile sends the events the test emits.
function updaterHost() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  const downloads: Download[] = [];
  const checks: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  let next = 1;
  const host = {
    calls,
    downloads,
    checks,
    /** What a check answers: a value, a failure text, or "hold" to answer it later through `checks`. */
    checkAnswer: null as unknown,
    checkFails: undefined as string | undefined,
    count: (command: string) => calls.filter((c) => c.command === command).length,
    /** Sends download events to the newest download, as the host does on its channel. */
    emit(...events: unknown[]) {
      const d = downloads[downloads.length - 1];
      act(() => {
        for (const e of events)
          for (const l of [...listeners.values()]) if (l.event === d.args.channel) l.handler(e);
      });
    },
  };
  window.__VANTREL__ = {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === CHECK) {
        if (host.checkAnswer === "hold") return new Promise((resolve, reject) => checks.push({ resolve, reject }));
        return host.checkFails !== undefined ? Promise.reject(host.checkFails) : Promise.resolve(host.checkAnswer);
      }
      if (command === DOWNLOAD) return new Promise((resolve, reject) => downloads.push({ args, resolve, reject }));
      return Promise.resolve(null);
    },
    listen(event, handler) {
      listeners.set(next, { event, handler });
      return next++;
    },
    unlisten(_event, id) {
      listeners.delete(id);
    },
  };
  return host;
}

type Host = ReturnType<typeof updaterHost>;

/** Lets the page act on answers that have arrived (module loads and promise chains included). */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const withTexts = ({ children }: { children: ReactNode }) => <TextProvider>{children}</TextProvider>;

function showBanner(strict = false) {
  const ui = (
    <TextProvider>
      <UpdateBanner />
    </TextProvider>
  );
  // As the page starts: development mode mounts everything twice.
  return render(strict ? <StrictMode>{ui}</StrictMode> : ui);
}

const banner = () => document.querySelector(".update-banner");
const shown = () => banner()?.textContent ?? "";
const fill = () => document.querySelector<HTMLElement>(".update-banner .bar > .bar-fill");

let logged: string[];

beforeAll(async () => {
  // Loaded once here so that the page's on-demand loads are answered at once under fake timers.
  await import("../bridge/updater");
  await import("../bridge/process");
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  vi.useFakeTimers();
  logged = [];
  for (const level of ["log", "info", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation((...a: unknown[]) => void logged.push(a.join(" ")));
});
afterEach(() => {
  cleanup();
  delete window.__VANTREL__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("UpdateStrip", () => {
  const v = "1.0.9";
  const strip = (state: UpdateState, onInstall = () => {}, onRelaunch = () => {}) =>
    render(<UpdateStrip state={state} onInstall={onInstall} onRelaunch={onRelaunch} />, { wrapper: withTexts });

  it.each<[string, UpdateState]>([
    ["idle", { status: "idle" }],
    ["checking", { status: "checking" }],
    ["uptodate", { status: "uptodate" }],
  ])("draws nothing while %s", (_, state) => {
    expect(strip(state).container.innerHTML).toBe("");
  });

  const failed = "Download request failed with status: 404";
  it.each<[UpdateState, string, string, string | null, "install" | "relaunch" | null]>([
    [
      { status: "available", version: v, notes: "x" },
      "update-banner ",
      "Nova versão 1.0.9 disponível.Atualizar agora",
      "btn btn-secondary btn-sm",
      "install",
    ],
    [{ status: "downloading", version: v, pct: 42 }, "update-banner ", "Baixando a versão 1.0.9…42%", null, null],
    [
      { status: "ready", version: v },
      "update-banner is-ready",
      "Versão 1.0.9 instalada. Reiniciar para aplicar",
      "btn btn-primary btn-sm",
      "relaunch",
    ],
    [{ status: "error", message: failed }, "update-banner ", `Não foi possível atualizar: ${failed}`, null, null],
  ])("%o: classes, text and the one action", (state, cls, text, button, action) => {
    const onInstall = vi.fn();
    const onRelaunch = vi.fn();
    strip(state, onInstall, onRelaunch);
    expect(banner()?.className).toBe(cls);
    expect(shown()).toBe(text);
    const btn = document.querySelector("button");
    expect(btn?.className ?? null).toBe(button);
    if (btn) fireEvent.click(btn);
    expect([onInstall.mock.calls.length, onRelaunch.mock.calls.length]).toEqual([
      action === "install" ? 1 : 0,
      action === "relaunch" ? 1 : 0,
    ]);
  });

  it("draws the progress as a track, a fill of pct percent and a muted small figure", () => {
    strip({ status: "downloading", version: v, pct: 42 });
    expect(fill()?.style.width).toBe("42%");
    expect(document.querySelector(".update-banner > .muted.small")?.textContent).toBe("42%");
  });

  it("the restart button carries the refresh icon at 14 px", () => {
    strip({ status: "ready", version: v });
    const icon = document.querySelector("button.btn-primary > svg");
    expect([icon?.getAttribute("width"), icon?.getAttribute("height")]).toEqual(["14", "14"]);
  });

  it("follows the chosen language", () => {
    localStorage.setItem("vn_lang", "en");
    strip({ status: "error", message: "boom" });
    expect(shown()).toBe("Could not update: boom");
  });
});

describe("UpdateBanner inside the host", () => {
  let host: Host;
  beforeEach(() => {
    host = updaterHost();
    host.checkAnswer = FOUND;
  });

  it("checks at start and installs an announced version at once", async () => {
    showBanner();
    await settle();
    expect(host.calls.map((c) => c.command)).toEqual([CHECK, DOWNLOAD]);
    expect(host.calls[0].args).toEqual({});
    expect(host.downloads[0].args).toEqual({ rid: 7, channel: expect.any(String) });
    expect(shown()).toBe("Baixando a versão 1.0.9…0%");
    expect(fill()?.style.width).toBe("0%");
  });

  it.each<[string, unknown[], string]>([
    ["half of 3,072 bytes", [started(3072), chunk(1536)], "50%"],
    ["no Content-Length", [started(null), chunk(1536), chunk(4096)], "0%"],
    ["progress without a start", [chunk(10)], "0%"],
    ["more than announced", [started(100), chunk(100), chunk(50)], "150%"],
    ["a third, rounded down", [started(3), chunk(1)], "33%"],
    ["two thirds, rounded up", [started(3), chunk(2)], "67%"],
    ["a chunk without its length", [started(10), chunk(5), { event: "Progress", data: {} }], "50%"],
  ])("shows the progress: %s", async (_, events, pct) => {
    showBanner();
    await settle();
    host.emit(...events);
    expect(shown()).toBe(`Baixando a versão 1.0.9…${pct}`);
    expect(fill()?.style.width).toBe(pct);
  });

  it.each<[string, unknown[]]>([
    ["Finished, then the call returns", [started(4), chunk(4), FINISHED]],
    ["an empty body: Finished only", [FINISHED]],
    ["no event at all", []],
  ])("ends ready: %s; the restart button restarts through the process plugin", async (_, events) => {
    showBanner();
    await settle();
    host.emit(...events);
    if (events.length > 0) expect(shown()).toBe("Versão 1.0.9 instalada. Reiniciar para aplicar");
    host.downloads[0].resolve(null);
    await settle();
    expect(banner()?.className).toBe("update-banner is-ready");
    expect(shown()).toBe("Versão 1.0.9 instalada. Reiniciar para aplicar");
    expect(host.count(RESTART)).toBe(0);
    fireEvent.click(document.querySelector("button")!);
    await settle();
    expect(host.calls.at(-1)).toEqual({ command: RESTART, args: {} });
  });

  it("a restart the host refuses is shown as an error", async () => {
    showBanner();
    await settle();
    host.downloads[0].resolve(null);
    await settle();
    window.__VANTREL__!.invoke = () => Promise.reject("sem permissão");
    fireEvent.click(document.querySelector("button")!);
    await settle();
    expect(shown()).toBe("Não foi possível atualizar: sem permissão");
  });

  it.each<[string, unknown[], string]>([
    ["a bad status before any event", [], "Download request failed with status: 404"],
    ["a signature failure after Finished", [started(2), chunk(2), FINISHED], "assinatura inválida"],
  ])("shows %s and downloads again 900,000 ms later", async (_, events, text) => {
    showBanner();
    await settle();
    host.emit(...events);
    host.downloads[0].reject(text);
    await settle();
    expect(banner()?.className).toBe("update-banner ");
    const note = document.querySelector(".update-banner > .muted.small");
    expect(note?.textContent).toBe(`Não foi possível atualizar: ${text}`);
    await advance(CHECK_INTERVAL_MS - 1);
    expect([host.count(CHECK), host.downloads.length]).toEqual([1, 1]);
    await advance(1);
    await settle();
    expect([host.count(CHECK), host.downloads.length]).toEqual([2, 2]);
    expect(shown()).toBe("Baixando a versão 1.0.9…0%");
    expect(logged).toEqual([]);
  });

  it.each<[string, (h: Host) => void]>([
    ["checking", (h) => void (h.checkAnswer = "hold")],
    ["downloading", () => {}],
    ["ready", (h) => h.emit(FINISHED)],
  ])("does not check again while %s", async (_, into) => {
    into(host);
    showBanner();
    await settle();
    if (host.downloads.length > 0) into(host);
    await advance(CHECK_INTERVAL_MS * 3);
    expect(host.count(CHECK)).toBe(1);
    expect(host.downloads.length).toBe(host.checkAnswer === "hold" ? 0 : 1);
  });

  it("a failed check writes one console line, shows nothing and is tried again at the next tick", async () => {
    host.checkFails = "error sending request: connection refused";
    const { container } = showBanner();
    await settle();
    expect(logged).toEqual(["[updater] check falhou (silenciado): error sending request: connection refused"]);
    expect(container.innerHTML).toBe("");
    host.checkFails = undefined;
    host.checkAnswer = null;
    await advance(CHECK_INTERVAL_MS);
    await settle();
    expect(host.count(CHECK)).toBe(2);
    expect(logged.length).toBe(1);
    expect(container.innerHTML).toBe("");
  });

  it("no update: nothing shown, no console line, checked again every 900,000 ms", async () => {
    host.checkAnswer = null;
    const { container } = showBanner();
    await settle();
    await advance(CHECK_INTERVAL_MS * 2);
    await settle();
    expect(host.count(CHECK)).toBe(3);
    expect(host.count(DOWNLOAD)).toBe(0);
    expect(container.innerHTML).toBe("");
    expect(logged).toEqual([]);
  });

  it.each<[string, number[]]>([
    ["the first mount's check answers first", [0, 1]],
    ["the second mount's check answers first", [1, 0]],
  ])("a double mount starts one download: %s", async (_, order) => {
    host.checkAnswer = "hold";
    showBanner(true);
    await settle();
    expect(host.checks.length).toBe(2);
    for (const i of order) {
      host.checks[i].resolve(FOUND);
      await settle();
    }
    expect(host.downloads.length).toBe(1);
    expect(shown()).toBe("Baixando a versão 1.0.9…0%");
    await advance(CHECK_INTERVAL_MS);
    expect(host.downloads.length).toBe(1);
  });

  it("an answer that arrives after the banner went away is ignored", async () => {
    host.checkAnswer = "hold";
    const { unmount } = showBanner();
    await settle();
    unmount();
    host.checks[0].resolve(FOUND);
    await settle();
    await advance(CHECK_INTERVAL_MS * 2);
    expect([host.count(CHECK), host.count(DOWNLOAD)]).toEqual([1, 0]);
  });
});

describe("useUpdater inside the host", () => {
  let host: Host;
  beforeEach(() => {
    host = updaterHost();
    host.checkAnswer = FOUND;
  });

  it("keeps an announced update without installing it and does not check again while it waits", async () => {
    const { result } = renderHook(() => useUpdater());
    await settle();
    expect(result.current.state).toEqual({ status: "available", version: "1.0.9", notes: "Correções" });
    await advance(CHECK_INTERVAL_MS * 3);
    expect([host.count(CHECK), host.count(DOWNLOAD)]).toEqual([1, 0]);
  });

  it("installs the update kept from an earlier check after a later one found none", async () => {
    const { result } = renderHook(() => useUpdater(false));
    expect(host.calls).toEqual([]);
    await act(() => result.current.install());
    expect(host.calls).toEqual([]);
    await act(() => result.current.check());
    host.checkAnswer = null;
    await act(() => result.current.check());
    expect(result.current.state).toEqual({ status: "uptodate" });
    act(() => void result.current.install());
    await settle();
    expect(result.current.state).toEqual({ status: "downloading", version: "1.0.9", pct: 0 });
    expect(host.downloads[0].args.rid).toBe(7);
  });

  it("a failure given as an error object is written with its message", async () => {
    window.__VANTREL__!.invoke = () => Promise.reject(new Error("unexpected manifest"));
    const { result } = renderHook(() => useUpdater());
    await settle();
    expect(result.current.state).toEqual({ status: "uptodate" });
    expect(logged).toEqual(["[updater] check falhou (silenciado): unexpected manifest"]);
  });
});
