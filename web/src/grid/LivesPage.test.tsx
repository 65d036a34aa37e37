import { resetRenders, takeRenders } from "../testing/renderProbe";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { PlatformKey } from "../api/api";
import { TextProvider } from "../i18n/i18n";
import type { LivesPageProps } from "../root/pages";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { EmbeddedCard, NativeCard, QueuedCard } from "./cards";
import { LivesPage } from "./LivesPage";

const ALL: readonly PlatformKey[] = ["kick", "twitch", "youtube"];
const YOUTUBE: readonly PlatformKey[] = ["youtube"];

type Rec = Record<string, unknown>;
const yt = (slug: string, extra: Rec = {}): Rec => ({
  key: `youtube:${slug}`,
  platform: "youtube",
  slug,
  displayName: slug.toUpperCase(),
  viewers: 10,
  embedUrl: `https://www.youtube.com/embed/${slug}`,
  ...extra,
});
const tw = (slug: string, extra: Rec = {}): Rec => ({ platform: "twitch", slug, displayName: slug, viewers: 5, ...extra });

const base = (): LivesPageProps => ({
  channels: [],
  online: 0,
  liveCount: 0,
  connected: true,
  reloadSignal: 0,
  showcase: true,
  onToggleShowcase: () => {},
  accounts: [],
  hbStatus: "ok",
  onSetup: () => {},
  setupShown: false,
});

function mount(over: Partial<Omit<LivesPageProps, "channels">> & { channels?: Rec[] } = {}, shown = ALL) {
  let current = { ...base(), ...over } as LivesPageProps;
  const ui = () => (
    <TextProvider>
      <LivesPage {...current} shown={shown} />
    </TextProvider>
  );
  const view = render(ui());
  const update = (o: Partial<Omit<LivesPageProps, "channels">> & { channels?: Rec[] }) =>
    act(() => {
      current = { ...current, ...o } as LivesPageProps;
      view.rerender(ui());
    });
  return { ...view, update };
}

// Size observation stand-in: records what is observed; `resize` tells the observers of an element.
class SizeObserver {
  static all: SizeObserver[] = [];
  observed = new Set<Element>();
  constructor(private readonly cb: () => void) {
    SizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {
    this.observed.clear();
  }
  static resize(el: Element) {
    for (const o of SizeObserver.all) if (o.observed.has(el)) o.cb();
  }
}

// Geometry: native player boxes stand side by side, 320 x 180 at y 100; everything else has no size.
let geometry: (el: Element) => { left: number; top: number; width: number; height: number } | null;
const defaultGeometry = (el: Element) => {
  if (!el.classList.contains("mv-native") || el.closest(".queued")) return null;
  const i = [...document.querySelectorAll(".mv-native")].indexOf(el);
  return { left: 10 + i * 330, top: 100, width: 320, height: 180 };
};

// React renders the updates of one act scope when it ends, so time moves on in steps, each its own scope.
async function advance(ms: number, step = 16) {
  for (let left = ms; ; left -= step) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.min(step, Math.max(0, left)));
    });
    if (left <= step) return;
  }
}

let host: FakeHost | null;
const inHost = () => (host = installFakeHost());
const sent = (command: string) => host!.calls.filter((c) => c.command === command);
const lastRects = () => sent("set_live_view_rects").at(-1)?.args.rects;
const iframes = () => [...document.querySelectorAll("iframe")];
const frameOf = (title: string) => document.querySelector(`iframe[title="${title}"]`) as HTMLIFrameElement;
const cardNames = () => [...document.querySelectorAll(".mv-card .mv-name")].map((a) => a.textContent!.trim());

beforeEach(() => {
  vi.useFakeTimers({
    now: 1_700_000_000_000,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  SizeObserver.all = [];
  vi.stubGlobal("ResizeObserver", SizeObserver);
  geometry = defaultGeometry;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const g = geometry(this) ?? { left: 0, top: 0, width: 0, height: 0 };
    return { ...g, x: g.left, y: g.top, right: g.left + g.width, bottom: g.top + g.height, toJSON() {} } as DOMRect;
  });
  Object.assign(window, { innerWidth: 1400, innerHeight: 720 });
  host = null;
  resetRenders();
});
afterEach(() => {
  cleanup();
  host?.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("tiles and toolbar", () => {
  it("shows what plays, the community numbers and the toolbar in Hidden mode, muted", () => {
    mount({ channels: [yt("b"), yt("a")], online: 1234, liveCount: 2, hbStatus: "ok" }, YOUTUBE);
    const watching = screen.getByText("Você está assistindo").closest(".tile")!;
    expect(watching.className).toBe("card tile tone-accent");
    expect(watching.querySelector(".ov-big")!.textContent).toBe("2");
    expect(watching.querySelector(".hb-line")!.className).toBe("hb-line hb-ok");
    expect(watching.textContent).toContain("Contando — pode minimizar, não para.");
    expect(watching.textContent).not.toContain("rodízio");
    const community = screen.getByText("Comunidade agora").closest(".tile")!;
    expect([...community.querySelectorAll(".ov-big")].map((e) => e.textContent)).toEqual(["1.234", "2"]);
    expect(community.textContent).toContain("Lista de lives atualizando sozinha.");
    expect(screen.getByText("Ocultas").closest("button")!.className).toBe("on");
    expect(screen.getByText("Sem som").closest("button")!.title).toBe("Ligar o som de todas as lives");
    expect(screen.queryByText("Por linha")).toBeNull();
    expect(document.querySelector(".count-pill")!.textContent).toBe("2");
    expect(screen.getByText(/As lives estão tocando em segundo plano/)).toBeTruthy();
    expect(document.querySelectorAll(".plat-badge")).toHaveLength(0);
  });

  it.each([
    ["error", "tone-danger", "Sem conexão — suas views não estão contando."],
    ["idle", "tone-accent", "Conectando…"],
  ] as const)("heartbeat %s", (hbStatus, tone, text) => {
    mount({ hbStatus });
    const tile = screen.getByText("Você está assistindo").closest(".tile")!;
    expect(tile.classList.contains(tone)).toBe(true);
    expect(tile.querySelector(`.hb-${hbStatus}`)!.textContent).toContain(text);
  });

  it("shows loading until the list is connected, then the empty state", () => {
    const { update } = mount({ connected: false });
    expect(screen.getByText("Carregando…")).toBeTruthy();
    expect(screen.queryByText("Nenhuma live da comunidade agora")).toBeNull();
    update({ connected: true });
    expect(screen.getByText("Nenhuma live da comunidade agora")).toBeTruthy();
    expect(screen.queryByText("Carregando…")).toBeNull();
  });

  it.each([
    ["3", "4"],
    ["abc", "4"],
    [null, "4"],
    ["12", "12"],
  ])("columns stored as %j show %s per row, and a choice is stored", (stored, want) => {
    if (stored !== null) localStorage.setItem("vn_mv_cols", stored);
    mount({ channels: [yt("a")] }, YOUTUBE);
    fireEvent.click(screen.getByText("Na tela"));
    expect(document.querySelector(".seg-cols .on")!.textContent).toBe(want);
    expect((document.querySelector(".mv-grid") as HTMLElement).style.gridTemplateColumns).toBe(`repeat(${want}, minmax(0, 1fr))`);
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    expect(localStorage.getItem("vn_mv_cols")).toBe("2");
    expect((document.querySelector(".mv-grid") as HTMLElement).style.gridTemplateColumns).toBe("repeat(2, minmax(0, 1fr))");
    fireEvent.click(screen.getByText("Ocultas"));
    expect(document.querySelector(".mv-grid")!.className).toBe("mv-grid is-compact");
    expect((document.querySelector(".mv-grid") as HTMLElement).style.gridTemplateColumns).toBe("");
  });

  it("clears the cache with a busy button, a note for 2.5 s, and a second call keeps its own note", async () => {
    inHost().hold("clear_cache");
    mount();
    const button = () => screen.getByTitle(/Libera o cache/) as HTMLButtonElement;
    fireEvent.click(button());
    expect(button().disabled).toBe(true);
    expect(button().textContent).toContain("Limpar cache");
    await act(() => host!.answer("clear_cache"));
    expect(button().textContent).toContain("Cache limpo");
    expect(button().disabled).toBe(false);
    await advance(2000);
    fireEvent.click(button());
    await act(() => host!.answer("clear_cache", { fail: "x" }));
    expect(button().textContent).toContain("Erro");
    await advance(2000);
    expect(button().textContent).toContain("Erro");
    await advance(500);
    expect(button().textContent).toContain("Limpar cache");
  });

  it("outside the host clearing the cache notes an error", async () => {
    mount();
    fireEvent.click(screen.getByTitle(/Libera o cache/));
    await advance(0);
    expect(screen.getByTitle(/Libera o cache/).textContent).toContain("Erro");
  });
});

describe("your live", () => {
  const me = { platform: "twitch" as const, slug: "Some_Name", maxViewers: 10 };

  it("takes the member's own channel out of the grid into the tile, with the receiving estimate", () => {
    mount({ channels: [tw("some-name", { viewers: 1500 }), tw("other")], accounts: [me], online: 50 });
    expect(cardNames()).toEqual(["other"]);
    const tile = screen.getByText("Sua live").closest(".tile")!;
    expect(tile.className).toContain("tone-live");
    expect(tile.querySelector(".live-pill")!.textContent).toBe("AO VIVO");
    expect(tile.textContent).toContain("1.500 espectadores");
    expect(tile.querySelector(".chip")!.textContent).toBe("recebendo ~10 views");
    expect(tile.querySelector(".plat-badge")!.textContent).toContain("Twitch");
  });

  it("counts down to the next viewer count and starts over when the count changes", async () => {
    const { update } = mount({ channels: [tw("some-name", { viewers: 7 })], accounts: [me], online: 50 });
    const refresh = () => document.querySelector(".ov-refresh")!.textContent;
    expect(refresh()).toBe("atualiza em 60s");
    await advance(3000, 1000);
    expect(refresh()).toBe("atualiza em 57s");
    update({ channels: [tw("some-name", { viewers: 7, title: "new" })] });
    expect(refresh()).toBe("atualiza em 57s");
    update({ channels: [tw("some-name", { viewers: 8 })] });
    expect(refresh()).toBe("atualiza em 60s");
    await advance(61_000, 1000);
    expect(refresh()).toBe("atualizando…");
  });

  it.each([
    [true, false, "Quando você entrar ao vivo"],
    [false, false, "Mesmo ao vivo, ninguém vai ver sua live aqui"],
    [null, true, "Quando você entrar ao vivo"],
  ])("offline with showcase %s: switch disabled %s, text %s", (showcase, disabled, text) => {
    mount({ accounts: [me], showcase });
    const tile = screen.getByText("Sua live").closest(".tile")!;
    expect(tile.className).toContain("tone-neutral");
    expect(tile.textContent).toContain("Offline.");
    expect(tile.textContent).toContain(text);
    const box = tile.querySelector("input.switch") as HTMLInputElement;
    expect(box.disabled).toBe(disabled);
    expect(box.checked).toBe(showcase === true);
  });

  it("flips the showcase through the switch and marks pinned accounts", () => {
    const onToggleShowcase = vi.fn();
    mount({ accounts: [{ ...me, pinned: true }], showcase: true, onToggleShowcase });
    fireEvent.click(screen.getByText("Mostrar minha live para a comunidade"));
    expect(onToggleShowcase).toHaveBeenCalledTimes(1);
    const chip = screen.getByText(/fixo na vitrine/).closest(".chip")!;
    expect(chip.textContent).toBe(" fixo na vitrine · Twitch");
  });

  it.each([
    [true, "↑ Siga o guia acima — leva 1 minuto.", false],
    [false, null, true],
  ])("without a linked channel (guide shown %s) it points to the setup", (setupShown, line, button) => {
    const onSetup = vi.fn();
    mount({ setupShown, onSetup });
    expect(screen.getByText(/Nenhum canal vinculado/)).toBeTruthy();
    if (line) expect(screen.getByText(line)).toBeTruthy();
    const link = screen.queryByText("Vincular meu canal");
    expect(!!link).toBe(button);
    if (link) {
      fireEvent.click(link);
      expect(onSetup).toHaveBeenCalled();
    }
    expect(screen.queryByText("Mostrar minha live para a comunidade")).toBeNull();
  });
});

describe("embedded players", () => {
  it("orders cards by key with the server's index as CSS order, and plays muted with autoplay", () => {
    mount({ channels: [yt("zoe"), yt("ana"), yt("mia", { embedUrl: "https://www.youtube.com/embed/mia?rel=0" })] }, YOUTUBE);
    expect(cardNames()).toEqual(["ANA", "MIA", "ZOE"]);
    expect([...document.querySelectorAll<HTMLElement>(".mv-card")].map((c) => c.style.order)).toEqual(["1", "2", "0"]);
    const f = frameOf("youtube:mia");
    expect(f.src).toBe("https://www.youtube.com/embed/mia?rel=0&autoplay=1&mute=1");
    expect(f.getAttribute("allow")).toBe("autoplay; fullscreen; encrypted-media; picture-in-picture");
    expect(f.getAttribute("loading")).toBe("eager");
    expect(f.getAttribute("referrerpolicy")).toBe("strict-origin-when-cross-origin");
    expect(f.style.opacity).toBe("0");
    expect(f.style.width).toBe("1px");
  });

  it("keeps the frame across mode switches and replaces it for sound, reload and the reload signal", async () => {
    const { update } = mount({ channels: [yt("ana")] }, YOUTUBE);
    const first = frameOf("youtube:ana");
    fireEvent.click(screen.getByText("Na tela"));
    expect(frameOf("youtube:ana")).toBe(first);
    expect(first.style.opacity).toBe("");
    expect(document.querySelector(".bg-face")).toBeNull();
    fireEvent.click(screen.getByText("Ocultas"));
    expect(frameOf("youtube:ana")).toBe(first);
    expect(document.querySelector(".bg-face .eq")).toBeTruthy();

    fireEvent.click(screen.getByText("Sem som"));
    const loud = frameOf("youtube:ana");
    expect(loud).not.toBe(first);
    expect(loud.src).toBe("https://www.youtube.com/embed/ana?autoplay=1&mute=0");
    expect(screen.getByText("Com som").closest("button")!.className).toContain("is-on");

    fireEvent.click(screen.getByText("Recarregar"));
    const reloaded = frameOf("youtube:ana");
    expect(reloaded).not.toBe(loud);
    expect(iframes()).toHaveLength(1);

    update({ reloadSignal: 1 });
    expect(frameOf("youtube:ana")).not.toBe(reloaded);
    const afterSignal = frameOf("youtube:ana");
    update({ reloadSignal: 1, channels: [yt("ana", { viewers: 11 })] });
    expect(frameOf("youtube:ana")).toBe(afterSignal);
  });

  it("a reload signal already raised at mount reloads nothing; its next change reloads every player", async () => {
    inHost();
    const { update } = mount({ channels: [yt("ana"), tw("t1")], reloadSignal: 4 });
    await advance(20);
    const first = frameOf("youtube:ana");
    update({ channels: [yt("ana", { viewers: 99 }), tw("t1")] });
    await advance(20);
    expect(frameOf("youtube:ana")).toBe(first);
    expect(sent("reload_live_view")).toEqual([]);
    update({ reloadSignal: 5 });
    await advance(20);
    expect(frameOf("youtube:ana")).not.toBe(first);
    expect(sent("reload_live_view").map((c) => c.args)).toEqual([{ slug: "t1" }]);
  });

  it("uses other platforms' flags and remounts a frame that reports an error", () => {
    mount({ channels: [{ platform: "kick", slug: "k", embedUrl: "https://player.kick.com/k" }] });
    const first = frameOf("kick:k");
    expect(first.src).toBe("https://player.kick.com/k?autoplay=true&muted=true");
    fireEvent.error(first);
    expect(frameOf("kick:k")).not.toBe(first);
  });

  it("remounts the card at key position 25 every 21,900,000 ms", async () => {
    const list = Array.from({ length: 26 }, (_, i) => yt(`c${String(i).padStart(2, "0")}`));
    mount({ channels: list }, YOUTUBE);
    const first = frameOf("youtube:c25");
    const zero = frameOf("youtube:c00");
    await advance(21_600_000, 3_600_000);
    expect(frameOf("youtube:c00")).not.toBe(zero);
    await advance(299_999, 299_999);
    expect(frameOf("youtube:c25")).toBe(first);
    await advance(1, 1);
    expect(frameOf("youtube:c25")).not.toBe(first);
  });

  it("redraws only the card whose shown fields change; a category change redraws none", () => {
    const list = [yt("a"), yt("b"), yt("c")];
    const { update } = mount({ channels: list }, YOUTUBE);
    const frames = iframes();
    expect(takeRenders(EmbeddedCard)).toBe(3);
    update({ channels: list.map((c) => ({ ...c, category: "Just Chatting" })) });
    expect(takeRenders(EmbeddedCard)).toBe(0);
    update({ channels: [yt("a"), yt("b", { viewers: 11 }), yt("c")] });
    expect(takeRenders(EmbeddedCard)).toBe(1);
    expect(document.querySelectorAll(".mv-viewers")[1].textContent).toBe(" 11");
    update({ channels: [yt("c"), yt("b", { viewers: 11 }), yt("a")] });
    expect(takeRenders(EmbeddedCard)).toBe(2);
    expect(iframes()).toEqual(frames);
  });

  it("never loads a backend address that is not absolute http(s) and survives hostile records", () => {
    mount(
      {
        channels: [
          yt("rel", { embedUrl: "/index.html" }),
          yt("js", { embedUrl: "javascript:alert(1)", channelUrl: "javascript:alert(2)" }),
          null as unknown as Rec,
          { platform: "twitch", slug: { x: 1 } },
          yt("ok", { displayName: { bad: true }, viewers: "9" }),
          yt("ok", { title: "duplicate" }),
        ],
      },
      YOUTUBE,
    );
    expect(iframes().map((f) => f.title)).toEqual(["youtube:ok"]);
    expect(cardNames()).toEqual(["JS", "ok", "REL"]);
    const links = [...document.querySelectorAll<HTMLAnchorElement>("a")].map((a) => a.getAttribute("href"));
    expect(links).toContain("https://www.youtube.com/@js");
    expect(links.every((h) => h!.startsWith("https://"))).toBe(true);
    expect(document.querySelectorAll(".mv-viewers")[1].textContent).toBe(" 0");
  });
});

describe("native live views", () => {
  const six = ["f", "a", "e", "b", "d", "c"].map((s) => tw(s));

  it("plays four of six channels in live views, queues two and rotates after 600,000 ms", async () => {
    inHost();
    mount({ channels: six });
    await advance(0);
    expect(host!.take()).toEqual(["close_all_live_views", "open_live_view a", "open_live_view b", "open_live_view d", "open_live_view c"]);
    expect(document.querySelectorAll(".mv-card.queued .mv-name")).toHaveLength(2);
    expect([...document.querySelectorAll(".mv-card.queued .mv-name")].map((a) => a.textContent!.trim())).toEqual(["e", "f"]);
    const watching = screen.getByText("Você está assistindo").closest(".tile")!;
    expect(watching.querySelector(".ov-big")!.textContent).toBe("4");
    const line = () => watching.querySelector(".ov-rotation")!;
    expect(line().textContent).toBe("⟳ rodízio 4 de 6 · troca em 10:00");
    expect((line() as HTMLElement).title).toContain("no máximo 4 lives por vez");
    expect((line() as HTMLElement).title).toContain("a cada 10 min");
    await advance(2000, 1000);
    expect(line().textContent).toBe("⟳ rodízio 4 de 6 · troca em 09:58");
    host!.take();
    await advance(598_000, 1000);
    const cmds = host!.take().filter((c) => c !== "set_live_view_rects");
    expect(cmds.sort()).toEqual(["close_live_view c", "close_live_view d", "open_live_view e", "open_live_view f"]);
    expect([...document.querySelectorAll(".mv-card.queued .mv-name")].map((a) => a.textContent!.trim())).toEqual(["c", "d"]);
    const stored = JSON.parse(localStorage.getItem("vn_rotation_twitch")!);
    expect(stored["twitch:a"]).toEqual({ total: 600_000, last: Date.now() });
  });

  it("three channels all play with no countdown; a leaving channel frees its slot at once", async () => {
    inHost();
    const { update } = mount({ channels: six.slice(0, 3) });
    await advance(0);
    expect(document.querySelector(".ov-rotation")).toBeNull();
    expect(document.querySelectorAll(".mv-card.queued")).toHaveLength(0);
    update({ channels: six });
    await advance(0);
    const line = () => document.querySelector(".ov-rotation")!.textContent;
    expect(line()).toContain("troca em 10:00");
    await advance(60_000, 1000);
    host!.take();
    update({ channels: six.filter((c) => c.slug !== "a") });
    await advance(0);
    // a, e and f played since the start and b since the list grew; the free slot goes to c, never watched.
    expect(host!.take().filter((c) => c !== "set_live_view_rects")).toEqual(["close_live_view a", "open_live_view c"]);
    expect(line()).toContain("troca em 09:00");
  });

  it("shows at most the period right after a rotation step, however the countdown's second falls", async () => {
    // The countdown starts half a second out of step with the deadline: it appears when the list grows.
    const { update } = mount({ channels: six.slice(0, 3) });
    await advance(60_500, 500);
    update({ channels: six });
    await advance(0);
    const line = () => document.querySelector(".ov-rotation")!.textContent;
    expect(line()).toContain("troca em 09:00");
    // Up to the step the last clock reading is 599,500 ms; the step moves the deadline one period on.
    await advance(539_000, 1000);
    expect(line()).toContain("troca em 00:01");
    await advance(500, 500);
    expect(line()).toContain("troca em 10:00");
    await advance(500, 500);
    expect(line()).toContain("troca em 10:00");
    await advance(1000, 1000);
    expect(line()).toContain("troca em 09:59");
  });

  it("reads the stored screen time, dropping expired and malformed entries", async () => {
    const now = Date.now();
    localStorage.setItem(
      "vn_rotation_twitch",
      JSON.stringify({
        "twitch:a": { total: 1, last: now - 86_400_000 },
        "twitch:b": { total: "0", last: now },
        "twitch:c": { total: 5_000, last: now - 1000 },
        "twitch:d": { total: 4_000, last: now - 1000 },
      }),
    );
    inHost();
    mount({ channels: six });
    await advance(0);
    expect([...document.querySelectorAll(".mv-card.queued .mv-name")].map((a) => a.textContent!.trim())).toEqual(["c", "d"]);
    expect(Object.keys(JSON.parse(localStorage.getItem("vn_rotation_twitch")!)).sort()).toEqual(["twitch:c", "twitch:d"]);
  });

  it("mutes, reloads and on sound replaces the frames without reopening any live view", async () => {
    inHost();
    mount({ channels: [yt("y1"), yt("y2"), tw("t1"), tw("t2")] });
    await advance(0);
    const frames = iframes();
    host!.take();
    fireEvent.click(screen.getByText("Sem som"));
    await advance(0);
    expect(iframes().every((f) => !frames.includes(f) && f.src.endsWith("mute=0"))).toBe(true);
    expect(host!.calls.filter((c) => c.command !== "set_live_view_rects").map((c) => [c.command, c.args])).toEqual([
      ["live_view_set_muted", { slug: "t1", muted: false }],
      ["live_view_set_muted", { slug: "t2", muted: false }],
    ]);
    host!.take();
    fireEvent.click(screen.getByText("Recarregar"));
    await advance(0);
    expect(host!.take().filter((c) => c !== "set_live_view_rects")).toEqual(["reload_live_view t1", "reload_live_view t2"]);
  });

  it("sends hidden rectangles in Hidden mode and reveals one view every 150 ms on screen", async () => {
    inHost();
    mount({ channels: [tw("t1"), tw("t2")] });
    await advance(20);
    const HIDE = { x: 0, y: 0, w: 1, h: 1 };
    expect(lastRects()).toEqual([
      { slug: "t1", ...HIDE },
      { slug: "t2", ...HIDE },
    ]);
    fireEvent.click(screen.getByText("Na tela"));
    await advance(140);
    expect(lastRects()).toEqual([
      { slug: "t1", ...HIDE },
      { slug: "t2", ...HIDE },
    ]);
    await advance(40);
    expect(lastRects()).toEqual([
      { slug: "t1", x: 10, y: 100, w: 320, h: 180 },
      { slug: "t2", ...HIDE },
    ]);
    await advance(150);
    expect(lastRects()).toEqual([
      { slug: "t1", x: 10, y: 100, w: 320, h: 180 },
      { slug: "t2", x: 340, y: 100, w: 320, h: 180 },
    ]);
    fireEvent.click(screen.getByText("Ocultas"));
    await advance(20);
    expect(lastRects()).toEqual([
      { slug: "t1", ...HIDE },
      { slug: "t2", ...HIDE },
    ]);
    fireEvent.click(screen.getByText("Na tela"));
    await advance(190);
    expect(lastRects()).toEqual([
      { slug: "t1", x: 10, y: 100, w: 320, h: 180 },
      { slug: "t2", ...HIDE },
    ]);
  });

  it("computes at most once per frame and follows scrolls, size changes and the one-second tick", async () => {
    inHost();
    mount({ channels: [tw("t1")] });
    fireEvent.click(screen.getByText("Na tela"));
    await advance(2000);
    const count = () => sent("set_live_view_rects").length;
    let before = count();
    for (let i = 0; i < 5; i++) fireEvent.scroll(document.querySelector(".mv-grid")!);
    window.dispatchEvent(new Event("resize"));
    await advance(16);
    expect(count()).toBe(before + 1);
    geometry = (el) => (el.classList.contains("mv-native") ? { left: 10, top: -50, width: 320, height: 180 } : null);
    fireEvent.scroll(document.querySelector(".mv-grid")!);
    await advance(16);
    expect(lastRects()).toEqual([{ slug: "t1", x: 10, y: 0, w: 320, h: 130 }]);
    before = count();
    await advance(1000 - 16 * 2);
    geometry = defaultGeometry;
    SizeObserver.resize(document.querySelector(".mv-native")!);
    await advance(16);
    expect(lastRects()).toEqual([{ slug: "t1", x: 10, y: 100, w: 320, h: 180 }]);
    before = count();
    await advance(5000);
    expect(count() - before).toBeGreaterThanOrEqual(4);
    expect(count() - before).toBeLessThanOrEqual(6);
  });

  it("sends no rectangles while no live view is open, and outside the host no command at all", async () => {
    inHost();
    const { unmount } = mount({ channels: [yt("a")] });
    fireEvent.click(screen.getByText("Na tela"));
    await advance(3000);
    expect(host!.take()).toEqual(["close_all_live_views"]);
    unmount();
    expect(host!.take()).toEqual(["close_all_live_views"]);
    host!.remove();
    host = null;
    mount({ channels: [tw("t1", { thumbnail: "https://img.example/t1.jpg" })] });
    fireEvent.click(screen.getByText("Na tela"));
    const dev = document.querySelector(".native-dev") as HTMLAnchorElement;
    expect(dev.href).toBe("https://www.twitch.tv/t1");
    expect(dev.querySelector("img.mv-thumb")!.getAttribute("src")).toBe("https://img.example/t1.jpg");
    expect(dev.textContent).toBe("página da Twitch (só no app)");
  });

  it("a refused open is retried at the next change of the set", async () => {
    inHost().refuse("open_live_view", "url fora da twitch.tv");
    const { update } = mount({ channels: [tw("t1")] });
    await advance(0);
    expect(host!.take().filter((c) => c.startsWith("open"))).toEqual(["open_live_view t1"]);
    update({ channels: [tw("t1"), tw("t2")] });
    await advance(0);
    expect(host!.take().filter((c) => c.startsWith("open"))).toEqual(["open_live_view t1", "open_live_view t2"]);
  });

  it("closes every live view when the page goes away", async () => {
    inHost();
    const { unmount } = mount({ channels: [tw("t1")] });
    await advance(0);
    host!.take();
    unmount();
    expect(host!.take()).toEqual(["close_all_live_views"]);
  });

  it("a category change redraws no native or queued card", async () => {
    inHost();
    const list = ["a", "b", "c", "d", "e"].map((s) => tw(s));
    const { update } = mount({ channels: list });
    await advance(0);
    takeRenders(NativeCard, QueuedCard);
    update({ channels: list.map((c) => ({ ...c, category: "IRL" })) });
    await advance(0);
    expect(takeRenders(NativeCard, QueuedCard, EmbeddedCard)).toBe(0);
  });
});
