import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { TextProvider } from "../i18n/i18n";
import type { PlatformStatus } from "../accounts/usePlatformAccount";
import { ClaimFlow, studioUrl } from "./ClaimFlow";
import { isSetupDone, SetupCard } from "./SetupCard";
import { fakeController } from "../testing/fakeAccount";

type Answer = { status?: number; body: unknown } | (() => Promise<Response>);
let answers: Record<string, Answer>;
const sent: Array<{ method: string; path: string; body: unknown }> = [];

function wrap(ui: ReactNode) {
  return render(<TextProvider>{ui}</TextProvider>);
}


beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  sent.length = 0;
  answers = {};
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(url).pathname;
      const method = init?.method ?? "GET";
      sent.push({ method, path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      const a = answers[`${method} ${path}`] ?? { body: {} };
      if (typeof a === "function") return a();
      return new Response(JSON.stringify(a.body), { status: a.status ?? 200 });
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const guideSteps = () => [...document.querySelectorAll(".setup > ol.steps > li")].map((li) => li.className.replace("step is-", ""));
const claimSteps = () => [...document.querySelectorAll("ol.claim-flow > li")].map((li) => li.className.replace("step is-", ""));

async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}

describe("setup done", () => {
  it.each<[string, PlatformStatus | null, boolean]>([
    ["no status yet", null, true],
    ["connect mode, not linked", { connected: false }, false],
    ["connect mode, linked", { connected: true }, true],
    ["claim mode, linked without a watching account", { connected: true, showcaseMode: "claim" }, false],
    ["claim mode, linked with an odd watch", { connected: true, showcaseMode: "claim", watch: null }, false],
    ["claim mode, linked and watching", { connected: true, showcaseMode: "claim", watch: { slug: "w" } }, true],
    ["connected as a word", { connected: "true" as unknown as boolean }, false],
  ])("%s", (_, status, done) => {
    expect(isSetupDone({ status })).toBe(done);
  });
});

describe("setup card", () => {
  it.each<[string, PlatformStatus, string[], string[]]>([
    ["connect mode, not linked", { connected: false, oauthConfigured: true }, ["active", "todo"], ["Conecte sua conta YouTube", "Deixe o app aberto"]],
    [
      "claim mode, nothing yet",
      { connected: false, showcaseMode: "claim", oauthConfigured: true },
      ["active", "todo", "todo"],
      ["Entre com sua conta Google", "Vincule seu canal do YouTube", "Deixe o app aberto"],
    ],
    [
      "claim mode, watching but not linked",
      { connected: false, showcaseMode: "claim", watch: { slug: "w" }, oauthConfigured: true },
      ["done", "active", "todo"],
      ["Entre com sua conta Google", "Vincule seu canal do YouTube", "Deixe o app aberto"],
    ],
    [
      "claim mode, linked without a watching account",
      { connected: true, showcaseMode: "claim", oauthConfigured: true },
      ["active", "done", "todo"],
      ["Entre com sua conta Google", "Vincule seu canal do YouTube", "Deixe o app aberto"],
    ],
  ])("%s: step states", (_, status, states, titles) => {
    wrap(<SetupCard ctl={fakeController(status)} token="tk" onLater={() => {}} />);
    expect(guideSteps()).toEqual(states);
    expect([...document.querySelectorAll(".setup > ol > li > .step-body > .step-title")].map((e) => e.textContent)).toEqual(titles);
    expect(document.querySelectorAll(".setup > ol > li.is-done .step-n svg")).toHaveLength(states.filter((s) => s === "done").length);
  });

  it("shows nothing before the first status or once done", () => {
    wrap(
      <>
        <SetupCard ctl={fakeController(null)} token="tk" onLater={() => {}} />
        <SetupCard ctl={fakeController({ connected: true })} token="tk" onLater={() => {}} />
      </>,
    );
    expect(document.querySelector(".setup")).toBeNull();
  });

  it("connects, puts itself off, and shows the wait, the warning and the error", () => {
    const onLater = vi.fn();
    const c = fakeController({ connected: false, oauthConfigured: true }, { waiting: true, err: "falha ao iniciar conexão YouTube" });
    const { rerender } = wrap(<SetupCard ctl={c} token="tk" onLater={onLater} />);
    expect(document.querySelector(".setup")?.className).toBe("card setup plat-card-youtube");
    expect(screen.getByRole("heading").textContent).toBe("Configure sua conta YouTube");
    fireEvent.click(screen.getByRole("button", { name: "Conectar com a YouTube" }));
    expect(c.connect).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".waiting-line")?.textContent).toBe(" Termine o login na janela que abriu — ela fecha sozinha.");
    expect(document.querySelector(".notice-warn")).toBeNull();
    expect(document.querySelector(".form-err")?.textContent).toBe("falha ao iniciar conexão YouTube");
    const later = screen.getByRole("button", { name: "Fazer depois" });
    expect(later.title).toMatch(/^Esconde este guia/);
    fireEvent.click(later);
    expect(onLater).toHaveBeenCalledTimes(1);

    const off = fakeController({ connected: false, showcaseMode: "claim" });
    rerender(
      <TextProvider>
        <SetupCard ctl={off} token="tk" onLater={onLater} />
      </TextProvider>,
    );
    const signIn = screen.getByRole("button", { name: "Entrar com o Google" }) as HTMLButtonElement;
    expect(signIn.disabled).toBe(true);
    expect(document.querySelector(".notice-warn")?.textContent).toBe("O login com YouTube ainda não foi configurado no servidor.");
    expect(document.querySelector(".waiting-line")).toBeNull();
  });

  it("in claim mode shows the claim flow in the active channel step and refreshes when linked", async () => {
    answers["GET /api/youtube/claim"] = { body: { pending: { code: "VN-1", channel: { id: "UC1", slug: "ana" } } } };
    const c = fakeController({ connected: false, showcaseMode: "claim", watch: { slug: "w" }, oauthConfigured: true });
    wrap(<SetupCard ctl={c} token="tk" onLater={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Verificar e vincular" }));
    await settle();
    expect(sent.at(-1)).toEqual({ method: "POST", path: "/api/youtube/claim/verify", body: {} });
    expect(c.refresh).toHaveBeenCalledTimes(1);
  });
});

describe("claim flow", () => {
  const flow = (onLinked = vi.fn()) => {
    wrap(<ClaimFlow token="tk" platform="youtube" onLinked={onLinked} />);
    return onLinked;
  };
  const input = () => screen.getByPlaceholderText("youtube.com/@seucanal") as HTMLInputElement;
  const start = () => screen.getByRole("button", { name: "Continuar" }) as HTMLButtonElement;

  it("submits the trimmed link once while busy, then shows the code and the steps", async () => {
    let release!: () => void;
    answers["POST /api/youtube/claim"] = () =>
      new Promise((r) => {
        release = () => r(new Response(JSON.stringify({ pending: { code: "VN-42", channel: { id: "UCx", slug: "ana", displayName: "Ana" } } })));
      });
    flow();
    await settle();
    expect(claimSteps()).toEqual(["active", "todo", "todo", "todo"]);
    expect(start().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: "   " } });
    expect(start().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: "  youtube.com/@ana \n" } });
    expect(input().getAttribute("spellcheck")).toBe("false");
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(screen.getByText("Procurando…")).toBeTruthy();
    expect(sent.filter((x) => x.method === "POST")).toEqual([{ method: "POST", path: "/api/youtube/claim", body: { channel: "youtube.com/@ana" } }]);
    release();
    await settle();
    expect(claimSteps()).toEqual(["done", "active", "active", "active"]);
    expect(document.querySelector(".claim-code")?.textContent).toBe("VN-42");
    expect(document.querySelector(".acc-line b")?.textContent).toBe("@ana");
  });

  it.each<[string, Answer, string]>([
    ["the backend's error", { status: 404, body: { error: "canal não encontrado" } }, "canal não encontrado"],
    ["a bare status", { status: 500, body: "x" }, "HTTP 500"],
  ])("shows %s under the first step and keeps no claim", async (_, answer, text) => {
    answers["POST /api/youtube/claim"] = answer;
    flow();
    fireEvent.change(input(), { target: { value: "@ana" } });
    fireEvent.click(start());
    await settle();
    expect(document.querySelector(".form-err")?.textContent).toBe(text);
    expect(claimSteps()[0]).toBe("active");
    expect(start().disabled).toBe(false);
  });

  it("verifies into onLinked, shows a refused verification under the last step, and forgets the claim on request", async () => {
    answers["GET /api/youtube/claim"] = { body: { pending: { code: "VN-7", channel: { id: "UCabc" } } } };
    answers["POST /api/youtube/claim/verify"] = { status: 400, body: { error: "código não encontrado na descrição" } };
    const onLinked = flow();
    await settle();
    // Without a slug the channel shows as its id.
    expect(document.querySelector("ol.claim-flow > li:first-child code")?.textContent).toBe("UCabc");
    fireEvent.click(screen.getByRole("button", { name: "Verificar e vincular" }));
    await settle();
    expect(onLinked).not.toHaveBeenCalled();
    expect(document.querySelector("ol.claim-flow > li:nth-child(4) .form-err")?.textContent).toBe("código não encontrado na descrição");
    answers["POST /api/youtube/claim/verify"] = { body: {} };
    fireEvent.click(screen.getByRole("button", { name: "Verificar e vincular" }));
    await settle();
    expect(onLinked).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".form-err")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Não é esse canal" }));
    expect(claimSteps()).toEqual(["active", "todo", "todo", "todo"]);
    expect(input().value).toBe("");
  });

  it("keeps the typed link when the member says it is not this channel", async () => {
    answers["POST /api/youtube/claim"] = { body: { pending: { code: "VN-1", channel: { id: "UC1", slug: "bia" } } } };
    flow();
    fireEvent.change(input(), { target: { value: "@bia" } });
    fireEvent.click(start());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Não é esse canal" }));
    expect(input().value).toBe("@bia");
  });

  it("does not let a late lookup overwrite a claim just submitted or dismissed", async () => {
    let lookup!: () => void;
    answers["GET /api/youtube/claim"] = () =>
      new Promise((r) => {
        lookup = () => r(new Response(JSON.stringify({ pending: { code: "OLD", channel: { id: "UCold", slug: "old" } } })));
      });
    answers["POST /api/youtube/claim"] = { body: { pending: { code: "NEW", channel: { id: "UCnew", slug: "new" } } } };
    flow();
    fireEvent.change(input(), { target: { value: "@new" } });
    fireEvent.click(start());
    await settle();
    lookup();
    await settle();
    expect(document.querySelector(".claim-code")?.textContent).toBe("NEW");
  });

  it.each<[string, unknown]>([
    ["a text", "VN-1"],
    ["a list", [1]],
    ["null", null],
  ])("takes a pending claim that is %s as none", async (_, pending) => {
    answers["GET /api/youtube/claim"] = { body: { pending } };
    flow();
    await settle();
    expect(claimSteps()).toEqual(["active", "todo", "todo", "todo"]);
  });

  it("copies the code with a mark for 2 s and ignores a missing or refused clipboard", async () => {
    answers["GET /api/youtube/claim"] = { body: { pending: { code: "VN-9", channel: { id: "UC9", slug: "c" } } } };
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } });
    flow();
    await settle();
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Copiar" }));
    await settle();
    expect(writes).toEqual(["VN-9"]);
    expect(screen.getByRole("button", { name: "Copiado" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1_999));
    expect(screen.queryByRole("button", { name: "Copiado" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copiar" })).toBeTruthy();

    for (const clipboard of [undefined, { writeText: async () => Promise.reject(new Error("denied")) }]) {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
      fireEvent.click(screen.getByRole("button", { name: "Copiar" }));
      await settle();
      expect(screen.getByRole("button", { name: "Copiar" })).toBeTruthy();
    }
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
  });

  it("opens the channel's Studio page with its id encoded, else the Studio's home", async () => {
    expect(studioUrl(null)).toBe("https://studio.youtube.com/");
    expect(studioUrl({ code: "x", channel: { id: "UC_a-b" } })).toBe("https://studio.youtube.com/channel/UC_a-b/editing/details");
    expect(studioUrl({ code: "x", channel: { id: "../x?y#z" } })).toBe("https://studio.youtube.com/channel/..%2Fx%3Fy%23z/editing/details");
    answers["GET /api/youtube/claim"] = { body: { pending: { code: "VN-9", channel: { id: "UC 9", slug: "c" } } } };
    const opened: unknown[][] = [];
    vi.stubGlobal("open", (...a: unknown[]) => void opened.push(a));
    flow();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Abrir o YouTube Studio" }));
    await settle();
    expect(opened).toEqual([["https://studio.youtube.com/channel/UC%209/editing/details", "_blank", "noopener,noreferrer"]]);
  });
});
