import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { TextProvider } from "../i18n/i18n";
import type { SwapsState } from "../streams/streamData";
import { TradeloopPage } from "./TradeloopPage";

// A stand-in backend: every request is recorded; a route answers at once or waits until the test
// releases it, so the test decides the order in which replies arrive.
interface Call {
  method: string;
  path: string;
  q: string | null;
  body: string | undefined;
  token: string;
  answer: (r: Response) => void;
  fail: (e: Error) => void;
}
let calls: Call[];
let routes: Record<string, (() => Response) | "hold">;

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
const sent = (method: string, path: string) => calls.filter((c) => c.method === method && c.path === path);
const settle = () => act(async () => {});
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  // React's own scheduler runs on setImmediate, which stays real; the board's timers are all setTimeout.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  localStorage.setItem("vn_lang", "pt");
  calls = [];
  routes = {
    "GET /api/swaps/profile": () => json({ available: false, quantity: 1, autoAccept: false, message: "" }),
    "GET /api/swaps/available": () => json({ items: [] }),
  };
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (u: string, init?: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const url = new URL(u);
          const method = init?.method ?? "GET";
          const auth = (init?.headers as Record<string, string> | undefined)?.Authorization ?? "";
          const call: Call = {
            method,
            path: url.pathname,
            q: url.searchParams.get("q"),
            body: init?.body as string | undefined,
            token: auth.slice(7),
            answer: resolve,
            fail: reject,
          };
          calls.push(call);
          const r = routes[`${method} ${url.pathname}`];
          if (r === "hold") return;
          try {
            resolve(r ? r() : json({ ok: true }));
          } catch (e) {
            reject(e);
          }
        }),
    ),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const EMPTY: SwapsState = { active: [], history: [], disputes: [] };
const sw = (id: number, status: string, role: string, extra: object = {}) => ({
  id,
  status,
  role,
  iConfirmed: false,
  quantity: 2,
  message: "",
  other: { name: `Par ${id}`, avatar: "", platform: "youtube", slug: `par${id}` },
  ...extra,
});
const state = (s: Partial<Record<keyof SwapsState, unknown[]>>) => ({ ...EMPTY, ...s }) as SwapsState;

function board(props: { token?: string; mine?: SwapsState; visible?: boolean } = {}) {
  const p = { token: "tk", mine: EMPTY, visible: true, ...props };
  const ui = (q: typeof p) => (
    <TextProvider>
      <TradeloopPage {...q} />
    </TextProvider>
  );
  const r = render(ui(p));
  return {
    ...r,
    update(next: Partial<typeof p>) {
      Object.assign(p, next);
      r.rerender(ui(p));
    },
  };
}

// Plain selectors: role queries walk the accessibility tree and are slow on a page this size.
const tabs = () => [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
const findTab = (name: RegExp) => tabs().find((t) => name.test(t.textContent ?? "")) ?? null;
const tab = (name: RegExp) => {
  const t = findTab(name);
  if (!t) throw new Error(`no tab ${name}`);
  return t;
};
const chosen = () => tabs().find((t) => t.getAttribute("aria-selected") === "true")?.textContent;
const dialogEl = () => document.querySelector<HTMLElement>('[role="dialog"]');
const numberInputs = (root: ParentNode = document) => [...root.querySelectorAll<HTMLInputElement>('input[type="number"]')];
const saveButton = () => screen.getByText((_, el) => el?.tagName === "BUTTON" && el.classList.contains("btn-block"));

describe("tabs", () => {
  it("shows the pills and switches to In progress only when the board comes into view", async () => {
    const waiting = state({ active: [sw(1, "pending", "target"), sw(2, "accepted", "requester")] });
    const b = board({ visible: false, mine: waiting });
    expect(chosen()).toBe("Encontrar");
    const pill = () => within(tab(/Em andamento/)).queryByText(/^\d+$/);
    expect(pill()?.className).toBe("pill pill-accent");
    expect(pill()?.textContent).toBe("2");

    b.update({ visible: true });
    expect(chosen()).toMatch(/^Em andamento/);
    fireEvent.click(tab(/Encontrar/));
    b.update({ mine: state({ active: [...waiting.active, sw(3, "pending", "target")] }) });
    expect(chosen()).toBe("Encontrar");
    b.update({ visible: false });
    expect(chosen()).toBe("Encontrar");
    b.update({ visible: true });
    expect(chosen()).toMatch(/^Em andamento/);

    b.update({ mine: state({ active: [sw(4, "pending", "requester")] }) });
    expect(pill()?.className).toBe("pill");
    b.update({ mine: EMPTY, visible: false });
    expect(pill()).toBeNull();
    b.update({ visible: true });
    expect(chosen()).toMatch(/^Em andamento/);
  });

  it("switches when created in view with swaps waiting, and not when none waits", () => {
    board({ mine: state({ active: [sw(1, "accepted", "target")] }) });
    expect(chosen()).toMatch(/^Em andamento/);
    cleanup();
    board({ mine: state({ active: [sw(1, "pending", "requester")], history: [sw(2, "pending", "target")] }) });
    expect(chosen()).toBe("Encontrar");
  });

  it("shows Disputes while there are disputes or while it is chosen, with a pill that may read 0", () => {
    const b = board();
    expect(findTab(/Disputas/)).toBeNull();
    b.update({ mine: state({ disputes: [sw(9, "disputed", "target")] }) });
    expect(within(tab(/Disputas/)).getByText("1").className).toBe("pill pill-warn");
    fireEvent.click(tab(/Disputas/));
    expect(screen.getByText(/Par 9/)).toBeTruthy();
    b.update({ mine: EMPTY });
    expect(within(tab(/Disputas/)).getByText("0").className).toBe("pill pill-warn");
    expect(screen.getByText("Nenhuma disputa.")).toBeTruthy();
    fireEvent.click(tab(/Histórico/));
    expect(findTab(/Disputas/)).toBeNull();
    expect(screen.getByText("Sem histórico ainda.")).toBeTruthy();
  });

  it("offers Find from the empty In progress list", async () => {
    board();
    fireEvent.click(tab(/Em andamento/));
    expect(screen.getByText("Nenhuma troca em andamento.")).toBeTruthy();
    fireEvent.click(screen.getByText("Encontrar parceiros"));
    expect(chosen()).toBe("Encontrar");
  });
});

describe("partner search", () => {
  const searches = () => sent("GET", "/api/swaps/available");
  const search = () => screen.getByPlaceholderText("Buscar por nome ou canal…");
  const partner = (userId: number, name: string, extra: object = {}) => ({ userId, name, quantity: 2, trust: 90, completed: 1, ...extra });

  it("asks 250 ms after the last key, once for four quick keys", async () => {
    const b = board();
    expect(screen.getByText("Carregando…")).toBeTruthy();
    await tick(200);
    b.update({ token: "tk2" });
    await tick(249);
    expect(searches()).toHaveLength(0);
    await tick(1);
    expect(searches().map((c) => [c.q, c.token])).toEqual([["", "tk2"]]);
    expect(screen.getByText("Ninguém aberto a trocas agora.")).toBeTruthy();
    for (const q of ["a", "an", "ana", "anab"]) {
      fireEvent.change(search(), { target: { value: q } });
      await tick(100);
    }
    await tick(149);
    expect(searches()).toHaveLength(1);
    await tick(1);
    expect(searches().map((c) => c.q)).toEqual(["", "anab"]);
    fireEvent.change(document.querySelector("select")!, { target: { value: "qty" } });
    await tick(250);
    expect(calls.filter((c) => c.path === "/api/swaps/available").map((c) => c.q)).toEqual(["", "anab", "anab"]);
  });

  it.each([
    ["the older reply last", [0, 1]],
    ["the older reply first", [1, 0]],
  ])("shows only the newest search's results, with %s", async (_, order) => {
    board();
    await tick(250);
    routes["GET /api/swaps/available"] = "hold";
    fireEvent.change(search(), { target: { value: "b" } });
    await tick(250);
    fireEvent.change(search(), { target: { value: "bi" } });
    await tick(250);
    const [older, newer] = searches().slice(1);
    const replies = [() => newer.answer(json({ items: [partner(1, "Bia")] })), () => older.answer(json({ items: [partner(2, "Velho")] }))];
    for (const i of order) {
      replies[i]();
      await settle();
      // Loading ends only with the newest request.
      expect(screen.queryByText("Carregando…") !== null).toBe(screen.queryByText("Bia") === null);
    }
    expect(screen.getByText("Bia")).toBeTruthy();
    expect(screen.queryByText("Velho")).toBeNull();
  });

  it("drops a search left behind by a tab change and starts afresh on return", async () => {
    routes["GET /api/swaps/available"] = "hold";
    board();
    await tick(250);
    fireEvent.change(search(), { target: { value: "zé" } });
    fireEvent.click(tab(/Histórico/));
    fireEvent.click(tab(/Encontrar/));
    expect((search() as HTMLInputElement).value).toBe("");
    await tick(250);
    const [old, fresh] = searches();
    old.answer(json({ items: [partner(2, "Velho")] }));
    fresh.answer(json({ items: [] }));
    await settle();
    expect(screen.queryByText("Velho")).toBeNull();
    expect(screen.getByText("Ninguém aberto a trocas agora.")).toBeTruthy();
    fireEvent.change(search(), { target: { value: "x" } });
    await tick(250);
    searches()[2].answer(json({ items: [] }));
    await settle();
    expect(screen.getByText("Ninguém encontrado com essa busca.")).toBeTruthy();
  });

  it("keeps the results when a search fails", async () => {
    routes["GET /api/swaps/available"] = () => json({ items: [partner(1, "Bia")] });
    board();
    await tick(250);
    routes["GET /api/swaps/available"] = () => json({ error: "fora" }, 500);
    fireEvent.change(search(), { target: { value: "q" } });
    await tick(250);
    expect(screen.getByText("Bia")).toBeTruthy();
    expect(screen.queryByText("Carregando…")).toBeNull();
  });

  it("draws partner cards from hostile items without failing", async () => {
    routes["GET /api/swaps/available"] = () =>
      json({
        items: [
          partner(1, "Bia", { trust: 250, completed: "x", avatar: "javascript:alert(1)", message: "troco", autoAccept: true, channels: [{ platform: "youtube", slug: "bia" }] }),
          partner(2, "Caio", { trust: 49, quantity: null, channels: { 0: 1 }, name: { html: "<b>" } }),
          { name: "sem id" },
          7,
        ],
      });
    const { container } = board();
    await tick(250);
    const cards = container.querySelectorAll(".swap-card");
    expect(cards).toHaveLength(2);
    const [bia, caio] = [...cards];
    expect(bia.querySelector(".trust")?.className).toBe("trust trust-ok");
    expect((bia.querySelector(".trust-bar > span") as HTMLElement).style.width).toBe("100%");
    expect(bia.querySelector("img")).toBeNull();
    expect(bia.textContent).toContain("0 trocas concluídas · aceita na hora");
    expect(bia.textContent).toContain("“troco”");
    expect(bia.querySelector(".chan-line a")?.getAttribute("href")).toBe("https://www.youtube.com/@bia");
    expect(caio.querySelector(".trust")?.className).toBe("trust trust-danger");
    expect(caio.querySelector(".swap-qty")?.textContent).toBe("0");
    expect(caio.querySelector(".chan-line")).toBeNull();
  });
});

describe("propose dialog", () => {
  const BIA = { userId: 31, name: "Bia", quantity: 3, trust: 100, completed: 0, slug: "bia", channels: [] };
  async function open() {
    routes["GET /api/swaps/available"] = () => json({ items: [BIA] });
    const r = board();
    await tick(250);
    fireEvent.click(screen.getByText("Propor troca"));
    return { ...r, dialog: dialogEl()! };
  }
  const proposals = () => sent("POST", "/api/swaps");

  it("opens with the partner's quantity, focus inside, and the Kick channel address", async () => {
    const { dialog } = await open();
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(numberInputs(dialog)[0].value).toBe("3");
    // Kick is no shown platform in this build: no channel link in the head, but the dialog's link stays.
    expect(dialog.querySelector(".chan-line")).toBeNull();
    expect(within(dialog).getByText("Abrir canal").closest("a")?.getAttribute("href")).toBe("https://kick.com/bia");
    for (const input of [within(dialog).getByPlaceholderText("Ex: Combinamos no chat, 3 subs cada"), screen.getByPlaceholderText("Ex: Troco subs do mesmo tier")]) {
      expect((input as HTMLInputElement).maxLength).toBe(280);
    }
  });

  it.each<[string, (d: HTMLElement) => void, boolean]>([
    ["a click on the background", (d) => fireEvent.click(d.parentElement!), true],
    ["a click inside", (d) => fireEvent.click(within(d).getByText("Subs de cada lado")), false],
    ["the close button", (d) => fireEvent.click(within(d).getByLabelText("Cancelar")), true],
    ["Cancelar", (d) => fireEvent.click(within(d).getByText("Cancelar")), true],
    ["Escape inside", (d) => fireEvent.keyDown(numberInputs(d)[0], { key: "Escape" }), true],
    ["Escape outside", () => fireEvent.keyDown(screen.getByPlaceholderText("Buscar por nome ou canal…"), { key: "Escape" }), false],
  ])("%s closes it: %s", async (_, act, closes) => {
    const { dialog } = await open();
    act(dialog);
    expect(dialogEl() === null).toBe(closes);
    expect(proposals()).toHaveLength(0);
  });

  it("shows a failure in the dialog and keeps it open", async () => {
    const { dialog } = await open();
    routes["POST /api/swaps"] = () => json({ error: "parceiro indisponível" }, 409);
    fireEvent.click(within(dialog).getByText("Enviar proposta"));
    await settle();
    expect(within(dialog).getByText("parceiro indisponível").className).toBe("form-err");
    expect(dialogEl()).toBe(dialog);
    expect((within(dialog).getByText("Enviar proposta") as HTMLButtonElement).disabled).toBe(false);
  });

  it("sends once, closes on success and shows the notice for 5 s from the latest proposal", async () => {
    const { dialog } = await open();
    routes["POST /api/swaps"] = "hold";
    fireEvent.click(within(dialog).getByLabelText("+"));
    fireEvent.change(within(dialog).getByPlaceholderText(/Combinamos/), { target: { value: "fechado" } });
    const send = within(dialog).getByText("Enviar proposta").closest("button")!;
    fireEvent.click(send);
    fireEvent.click(send);
    expect(proposals()).toHaveLength(1);
    expect(JSON.parse(proposals()[0].body!)).toEqual({ targetId: 31, quantity: 4, message: "fechado" });
    expect(send.querySelector(".vn-spinner")).not.toBeNull();
    proposals()[0].answer(json({ ok: true }));
    await settle();
    expect(dialogEl()).toBeNull();
    const notice = 'Proposta enviada para Bia. Acompanhe em "Em andamento".';
    expect(screen.getByText(notice)).toBeTruthy();
    await tick(3000);
    fireEvent.click(screen.getByText("Propor troca"));
    fireEvent.click(screen.getByText("Enviar proposta"));
    proposals()[1].answer(json({ ok: true }));
    await settle();
    await tick(4999);
    expect(screen.getByText(notice)).toBeTruthy();
    await tick(1);
    expect(screen.queryByText(notice)).toBeNull();
    expect(sent("GET", "/api/swaps/available")).toHaveLength(1);
  });
});

describe("swap profile", () => {
  const profileReads = () => sent("GET", "/api/swaps/profile");
  const message = () => screen.getByPlaceholderText("Ex: Troco subs do mesmo tier") as HTMLInputElement;
  const typeMessage = (v: string) => fireEvent.change(message(), { target: { value: v } });
  const saves = () => sent("PUT", "/api/swaps/profile");
  const enabled = () => !(saveButton() as HTMLButtonElement).disabled;

  it("keeps save off before the first load and after a save until the next edit", async () => {
    routes["GET /api/swaps/profile"] = "hold";
    board();
    typeMessage("antes");
    expect(enabled()).toBe(false);
    profileReads()[0].answer(json({ available: true, quantity: 2, autoAccept: false, message: "oi", extra: 1 }));
    await settle();
    expect(message().value).toBe("oi");
    expect(enabled()).toBe(false);
    typeMessage("olá");
    expect(enabled()).toBe(true);
    fireEvent.click(saveButton());
    expect(JSON.parse(saves()[0].body!)).toEqual({ available: true, quantity: 2, autoAccept: false, message: "olá" });
    await settle();
    expect(saveButton().textContent).toBe(" Salvo");
    expect(enabled()).toBe(false);
    await tick(1799);
    expect(saveButton().textContent).toBe(" Salvo");
    await tick(1);
    expect(saveButton().textContent).toBe("Salvar");
    typeMessage("olá!");
    expect(enabled()).toBe(true);
  });

  it("lays a partial reply over the defaults without counting as an edit", async () => {
    routes["GET /api/swaps/profile"] = () => json({ available: true });
    board();
    await settle();
    expect(message().value).toBe("");
    expect(numberInputs()[0].value).toBe("1");
    expect(enabled()).toBe(false);
  });

  it("leaves edits typed during a save unsaved", async () => {
    board();
    await settle();
    typeMessage("um");
    routes["PUT /api/swaps/profile"] = "hold";
    fireEvent.click(saveButton());
    expect(saveButton().querySelector(".vn-spinner")).not.toBeNull();
    expect(enabled()).toBe(false);
    typeMessage("dois");
    saves()[0].answer(json({ ok: true }));
    await settle();
    expect(JSON.parse(saves()[0].body!).message).toBe("um");
    expect(enabled()).toBe(true);
    typeMessage("um");
    expect(enabled()).toBe(false);
  });

  it.each<[string, () => Response]>([
    ["a refusal with a JSON body", () => json({ error: "quantidade inválida" }, 400)],
    ["a reply that is not JSON", () => new Response("<html>", { status: 200 })],
    [
      "a backend that is down",
      () => {
        throw new TypeError("Failed to fetch");
      },
    ],
  ])("never shows %s as saved", async (_, reply) => {
    board();
    await settle();
    typeMessage("novo");
    routes["PUT /api/swaps/profile"] = reply;
    fireEvent.click(saveButton());
    await settle();
    expect(saveButton().textContent).toBe("Salvar");
    expect(enabled()).toBe(true);
    expect(message().value).toBe("novo");
  });

  it("keeps unsaved edits over a re-read after a token refresh, and ignores a read older than a save", async () => {
    const b = board();
    await settle();
    typeMessage("meu texto");
    routes["GET /api/swaps/profile"] = () => json({ available: false, quantity: 1, autoAccept: false, message: "do servidor" });
    b.update({ token: "tk2" });
    await settle();
    expect(profileReads().map((c) => c.token)).toEqual(["tk", "tk2"]);
    expect(message().value).toBe("meu texto");
    // The backend now holds "do servidor": typing it back leaves nothing to save.
    typeMessage("do servidor");
    expect(enabled()).toBe(false);

    typeMessage("salvo depois");
    routes["GET /api/swaps/profile"] = "hold";
    b.update({ token: "tk3" });
    fireEvent.click(saveButton());
    await settle();
    profileReads()[2].answer(json({ available: false, quantity: 1, autoAccept: false, message: "antigo" }));
    await settle();
    expect(message().value).toBe("salvo depois");
    expect(enabled()).toBe(false);
  });

  it("steps the quantity within its bounds", () => {
    board();
    const input = () => numberInputs()[0];
    const [minus, plus] = [screen.getAllByLabelText("-")[0], screen.getAllByLabelText("+")[0]];
    const steps: Array<[() => void, string]> = [
      [() => fireEvent.click(minus), "1"],
      [() => fireEvent.click(plus), "2"],
      [() => fireEvent.click(plus), "3"],
      [() => fireEvent.click(minus), "2"],
      [() => fireEvent.change(input(), { target: { value: "" } }), "1"],
      [() => fireEvent.change(input(), { target: { value: "0" } }), "1"],
      [() => fireEvent.change(input(), { target: { value: "12" } }), "12"],
      [() => fireEvent.change(input(), { target: { value: "2.5" } }), "2.5"],
      [() => fireEvent.click(minus), "1.5"],
      [() => fireEvent.click(minus), "1"],
    ];
    for (const [step, want] of steps) {
      step();
      expect(input().value).toBe(want);
    }
  });
});

describe("leaving", () => {
  it("clears every timer when the board goes away", async () => {
    routes["GET /api/swaps/available"] = () => json({ items: [{ userId: 1, name: "Bia", quantity: 1 }] });
    const { unmount } = board();
    await tick(250);
    fireEvent.click(screen.getByText("Propor troca"));
    fireEvent.click(screen.getByText("Enviar proposta"));
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Ex: Troco subs do mesmo tier"), { target: { value: "x" } });
    fireEvent.click(saveButton());
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Buscar por nome ou canal…"), { target: { value: "b" } });
    await tick(0); // the page engine's own selection event after a focus change
    // The sent notice, the saved mark and the search wait are all running.
    expect(vi.getTimerCount()).toBe(3);
    unmount();
    await tick(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("swap lists", () => {
  const rows = (c: HTMLElement) => [...c.querySelectorAll(".swap-row")] as HTMLElement[];
  const actions = () => sent("POST", "/api/swaps/1/accept").concat(calls.filter((c) => /^\/api\/swaps\/\d+\//.test(c.path) && c.path !== "/api/swaps/1/accept"));

  it("shows each row's next step and disables the list while one action is in flight", async () => {
    routes["POST /api/swaps/1/accept"] = "hold";
    const mine = state({
      active: [
        sw(1, "pending", "target", { message: "bora" }),
        sw(2, "accepted", "requester", { other: { name: "Duda", platform: "youtube", slug: "duda" } }),
        sw(3, "accepted", "target", { iConfirmed: true }),
      ],
    });
    const { container, update } = board({ mine });
    const [r1, r2, r3] = rows(container);
    expect(r1.className).toBe("card swap-row needs-me");
    expect(r1.querySelector(".next-step")?.textContent).toBe("Par 1 quer trocar 2 subs com você. Aceita?");
    expect(r1.querySelector(".next-step")?.className).toBe("next-step tone-you");
    expect(r1.textContent).toContain("propôs a você · 2 subs");
    expect(r1.textContent).toContain("“bora”");
    expect(r1.querySelector(".badge")?.className).toBe("badge st-pending");
    expect(r2.querySelector(".next-step")?.textContent).toBe('Dê 2 subs para Duda e clique em "Já dei os subs".');
    expect(within(r2).getByText(/Abrir canal/).closest("a")?.getAttribute("href")).toBe("https://www.youtube.com/@duda");
    expect(r3.className).toBe("card swap-row");
    expect(r3.querySelector(".next-step")?.className).toBe("next-step tone-wait");

    fireEvent.click(within(r1).getByText("Aceitar"));
    fireEvent.click(within(r2).getByText("Já dei os subs"));
    expect(calls.filter((c) => c.method === "POST").map((c) => c.path)).toEqual(["/api/swaps/1/accept"]);
    const buttons = container.querySelectorAll<HTMLButtonElement>(".swap-actions button");
    expect([...buttons].every((b) => b.disabled)).toBe(true);
    expect(within(r1).getByText("Aceitar").querySelector(".vn-spinner")).not.toBeNull();
    expect(container.querySelectorAll(".swap-actions .vn-spinner")).toHaveLength(1);

    actions()[0].answer(json({ error: "já aceita" }, 409));
    await settle();
    expect([...buttons].every((b) => !b.disabled)).toBe(true);
    // The row waits for the stream to say what happened.
    expect(r1.querySelector(".badge")?.textContent).toBe("pendente");
    const [first, ...rest] = mine.active as ReturnType<typeof sw>[];
    update({ mine: state({ active: [{ ...first, status: "accepted", other: { ...first.other, name: "Ana" } }, ...rest.map((s) => ({ ...s }))] }) });
    expect(rows(container)[0].querySelector(".badge")?.textContent).toBe("aceita");
    expect(rows(container)[0].querySelector(".next-step")?.textContent).toBe('Dê 2 subs para Ana e clique em "Já dei os subs".');
    expect(rows(container)[1].querySelector(".next-step")?.textContent).toBe('Dê 2 subs para Duda e clique em "Já dei os subs".');
  });

  it("marks the accept button of the swap whose decline is in flight", () => {
    routes["POST /api/swaps/7/decline"] = "hold";
    const { container } = board({ mine: state({ active: [sw(7, "pending", "target"), sw(8, "pending", "target")] }) });
    fireEvent.click(within(rows(container)[0]).getByText("Recusar"));
    expect(within(rows(container)[0]).getByText("Aceitar").querySelector(".vn-spinner")).not.toBeNull();
    expect(within(rows(container)[0]).getByText("Recusar").querySelector(".vn-spinner")).toBeNull();
    expect(container.querySelectorAll(".swap-actions .vn-spinner")).toHaveLength(1);
  });

  it.each([
    [false, []],
    [true, ["/api/swaps/5/dispute"]],
  ])("asks before a dispute; agreed %s", (agreed, want) => {
    const confirm = vi.fn(() => agreed);
    vi.stubGlobal("confirm", confirm);
    board({ mine: state({ active: [sw(5, "accepted", "target")] }) });
    fireEvent.click(screen.getByText("Abrir disputa"));
    expect(confirm).toHaveBeenCalledWith("Abrir disputa? Use só se o outro lado não cumpriu o combinado. Isso afeta a reputação.");
    expect(calls.filter((c) => c.method === "POST").map((c) => c.path)).toEqual(want);
  });

  it("shows hostile records only as far as they are valid", () => {
    const mine = {
      active: [
        { id: 1, status: "pending", role: "target" },
        { id: 2, status: "pending", role: "target", other: "x", quantity: "9", message: ["m"] },
        { id: 3, status: "<img>", role: "target" },
        { status: "pending", role: "target" },
        null,
      ],
      history: { 0: sw(4, "completed", "target") },
      disputes: "x",
    } as unknown as SwapsState;
    const { container } = board({ mine, visible: false });
    fireEvent.click(tab(/Em andamento/));
    expect(rows(container)).toHaveLength(2);
    expect(rows(container)[1].querySelector(".next-step")?.textContent).toBe(" quer trocar 0 subs com você. Aceita?");
    expect(within(tab(/Em andamento/)).getByText("2")).toBeTruthy();
    fireEvent.click(tab(/Histórico/));
    expect(screen.getByText("Sem histórico ainda.")).toBeTruthy();
  });
});
