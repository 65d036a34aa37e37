import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { TextProvider } from "../i18n/i18n";
import { AccountCard } from "./AccountCard";
import { MaxViewersEditor, readWhole } from "./MaxViewersEditor";
import type { AccountController, PlatformStatus } from "./usePlatformAccount";
import { fakeController } from "../testing/fakeAccount";

let maxAnswer: { status: number; body: unknown };
const maxSent: unknown[] = [];

const wrap = (ui: ReactNode) => render(<TextProvider>{ui}</TextProvider>);


beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  maxSent.length = 0;
  maxAnswer = { status: 200, body: {} };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      if (new URL(url).pathname === "/api/me/max-viewers") maxSent.push(JSON.parse(String(init?.body)));
      return new Response(JSON.stringify(maxAnswer.body), { status: maxAnswer.status });
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const linked: PlatformStatus = {
  connected: true,
  oauthConfigured: true,
  account: { slug: "ana", pinned: true, maxViewers: 5 },
  watch: { slug: "w1", connectedAt: 10 },
};

describe("account card", () => {
  it("shows the loading row until the first status, or the sections with every action off after a failure", () => {
    const { rerender } = wrap(<AccountCard ctl={fakeController(null)} token="tk" onGoSetup={() => {}} />);
    expect(document.querySelector(".account-card")?.className).toBe("card account-card plat-card-youtube");
    expect(document.querySelector(".loading-row")?.textContent).toBe(" Carregando…");
    expect(document.querySelector(".acc-section")).toBeNull();
    rerender(
      <TextProvider>
        <AccountCard ctl={fakeController(null, { err: "falha ao consultar YouTube" })} token="tk" onGoSetup={() => {}} />
      </TextProvider>,
    );
    expect(document.querySelector(".loading-row")).toBeNull();
    expect(document.querySelector(".chip")?.textContent).toBe("não conectada");
    for (const name of ["Identificar", "Trocar conta", "Limpar login"]) expect(button(name).disabled).toBe(true);
    expect(document.querySelector(".form-err")?.textContent).toBe("falha ao consultar YouTube");
  });

  it("shows the linked channel, pinned and locked, with its viewer cap and the watching account", () => {
    const c = fakeController(linked);
    wrap(<AccountCard ctl={c} token="tk" onGoSetup={() => {}} />);
    expect(document.querySelector(".chip-ok")?.textContent).toBe("conectada");
    expect([...document.querySelectorAll(".acc-line b")].map((b) => b.textContent)).toEqual(["@ana", "@w1"]);
    expect(screen.getByTitle(/^Sua live entra na rede/).textContent).toBe(" fixo na vitrine");
    expect(screen.getByTitle(/^O canal fica travado/)).toBeTruthy();
    expect((screen.getByRole("spinbutton") as HTMLInputElement).value).toBe("5");
    expect(screen.queryByRole("button", { name: "Identificar" })).toBeNull();
    fireEvent.click(button("Trocar conta"));
    expect(c.startSwap).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Limpar login"));
    expect(c.resetLogin).toHaveBeenCalledTimes(1);
    expect(button("Limpar login").title).toMatch(/^Apaga os cookies e dados de YouTube/);
  });

  it.each<[string, PlatformStatus, Partial<AccountController>, Record<string, boolean>]>([
    ["sign-in not configured", { connected: false, oauthConfigured: false }, {}, { Identificar: true, "Trocar conta": true, "Limpar login": true }],
    ["claim mode without a watch", { connected: false, oauthConfigured: true, showcaseMode: "claim" }, {}, { "Entrar com o Google": false, "Trocar conta": false }],
    ["a reset running", { connected: false, oauthConfigured: true }, { resetting: true }, { Identificar: false, "Trocar conta": false, "Limpar login": true }],
  ])("%s: which actions are off", (_, status, extra, disabled) => {
    wrap(<AccountCard ctl={fakeController(status, extra)} token="tk" onGoSetup={() => {}} />);
    for (const [name, off] of Object.entries(disabled)) expect(button(name).disabled, name).toBe(off);
  });

  it("offers to link a channel, which goes to the setup guide", () => {
    const onGoSetup = vi.fn();
    wrap(<AccountCard ctl={fakeController({ connected: false, oauthConfigured: true })} token="tk" onGoSetup={onGoSetup} />);
    expect(document.querySelector(".acc-empty")?.textContent).toContain("Nenhum canal vinculado.");
    expect(screen.queryByRole("spinbutton")).toBeNull();
    fireEvent.click(button("Vincular agora"));
    expect(onGoSetup).toHaveBeenCalledTimes(1);
    expect(screen.getByText("não identificada")).toBeTruthy();
  });

  it("while switching shows the notice instead of the actions", () => {
    const c = fakeController(linked, { swapping: true });
    wrap(<AccountCard ctl={c} token="tk" onGoSetup={() => {}} />);
    expect(document.querySelector(".notice")?.textContent).toMatch(/^Na janela que abriu: saia da conta atual/);
    expect(screen.queryByRole("button", { name: "Trocar conta" })).toBeNull();
    expect(button("Já troquei — identificar").className).toBe("btn btn-sm btn-youtube");
    fireEvent.click(button("Já troquei — identificar"));
    expect(c.signIn).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Cancelar"));
    expect(c.cancelSwap).toHaveBeenCalledTimes(1);
    expect(screen.getByText(/^Se as views não estiverem contando/)).toBeTruthy();
  });

  it.each<[string, unknown]>([
    ["a text account and watch", { connected: true, oauthConfigured: true, account: { slug: 5 }, watch: { slug: null } }],
    ["an account without fields", { connected: true, account: {} }],
  ])("does not fail on %s", (_, status) => {
    wrap(<AccountCard ctl={fakeController(status as PlatformStatus)} token="tk" onGoSetup={() => {}} />);
    expect(document.querySelector(".acc-line")).toBeNull();
    expect(screen.getByText("não identificada")).toBeTruthy();
  });
});

describe("max-viewers editor", () => {
  const field = () => screen.getByRole("spinbutton") as HTMLInputElement;

  it.each<[string, string, number, string]>([
    ["letters", "abc", 0, ""],
    ["a negative number", "-5", 0, ""],
    ["nothing", "", 0, ""],
    ["a decimal", "12.7", 12, "12"],
    ["leading zeros", "007", 7, "7"],
  ])("saving %s sends the whole number and shows it", async (_, typed, sent, shown) => {
    wrap(<MaxViewersEditor token="tk" platform="youtube" initial={5} />);
    expect(field().value).toBe("5");
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.click(button("Salvar"));
    await settle();
    expect(maxSent).toEqual([{ platform: "youtube", max: sent }]);
    expect(field().value).toBe(shown);
    expect(button("Salvo")).toBeTruthy();
  });

  it("reads a whole number from the start of the text", () => {
    expect(["abc", "", "  -5", "+3x", "12.7", "007", "1e3"].map(readWhole)).toEqual([0, 0, -5, 3, 12, 7, 1]);
  });

  it("turns the save button on only for a change and keeps the saved mark for 2 s", async () => {
    const { rerender } = wrap(<MaxViewersEditor token="tk" platform="kick" initial={null} />);
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("sem limite");
    expect(button("Salvar").disabled).toBe(true);
    fireEvent.change(field(), { target: { value: "3" } });
    expect(button("Salvar").disabled).toBe(false);
    fireEvent.change(field(), { target: { value: "0" } });
    expect(button("Salvar").disabled).toBe(true);
    fireEvent.change(field(), { target: { value: "3" } });
    vi.useFakeTimers();
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(maxSent).toEqual([{ platform: "kick", max: 3 }]);
    // The saved value comes back from the backend: the same number, nothing to save but the mark.
    rerender(
      <TextProvider>
        <MaxViewersEditor token="tk" platform="kick" initial={3} />
      </TextProvider>,
    );
    expect(button("Salvo").disabled).toBe(false);
    await act(async () => vi.advanceTimersByTime(1_999));
    expect(button("Salvo")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(button("Salvar").disabled).toBe(true);
  });

  it("takes a new saved value unless the member is typing", () => {
    const { rerender } = wrap(<MaxViewersEditor token="tk" platform="youtube" initial={5} />);
    const again = (initial: number | null) =>
      rerender(
        <TextProvider>
          <MaxViewersEditor token="tk" platform="youtube" initial={initial} />
        </TextProvider>,
      );
    again(8);
    expect(field().value).toBe("8");
    again(0);
    expect(field().value).toBe("");
    fireEvent.change(field(), { target: { value: "4" } });
    again(9);
    expect(field().value).toBe("4");
  });

  it("shows a failed save under the field and keeps the typed text", async () => {
    maxAnswer = { status: 400, body: { error: "limite inválido" } };
    wrap(<MaxViewersEditor token="tk" platform="youtube" initial={5} />);
    fireEvent.change(field(), { target: { value: "20" } });
    fireEvent.click(button("Salvar"));
    await settle();
    expect(document.querySelector(".form-err")?.textContent).toBe("limite inválido");
    expect(field().value).toBe("20");
    expect(button("Salvar").disabled).toBe(false);
  });
});
