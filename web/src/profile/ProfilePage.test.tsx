import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent } from "@testing-library/react";
import { ProfilePage } from "./ProfilePage";
import type { AccountController } from "../root/pages";
import type { User } from "../api/api";
import { $, $$, flush, json, showWithToken } from "../testing/tokenPage";

let statsAnswers: Array<() => Response | Promise<Response>>;
let statsAsked: string[];
let passwordAnswer: () => Response | Promise<Response>;
let passwordSent: unknown[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  statsAnswers = [];
  statsAsked = [];
  passwordSent = [];
  passwordAnswer = () => new Response("{}");
  vi.useFakeTimers();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(url).pathname;
      const token = String((init?.headers as Record<string, string>).Authorization).slice(7);
      if (path === "/api/me/stats") {
        statsAsked.push(token);
        const next = statsAnswers.shift();
        return next ? next() : new Promise<Response>(() => {});
      }
      if (path === "/api/me/password") {
        passwordSent.push(JSON.parse(String(init?.body)));
        return passwordAnswer();
      }
      throw new Error(`unexpected ${path}`);
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const USER: User = { sub: "1", name: "Ana Lima", email: "ana@example.test", plan: "pro" };
const ctl = (platform: string, account?: Record<string, unknown>) => ({ platform, status: account ? { account } : null }) as AccountController;

function show({ token = "tk", plats = [ctl("youtube")], onLogout = () => {} }: { token?: string; plats?: AccountController[]; onLogout?: () => void } = {}) {
  return showWithToken((tk) => <ProfilePage token={tk} user={USER} plats={plats} onGoSetup={() => {}} onLogout={onLogout} />, token);
}
const tiles = () => $$(".stat .stat-num").map((e) => (e.querySelector(".vn-spinner") ? "spinner" : e.textContent));

describe("profile statistics", () => {
  it("shows a spinner per tile until the first reply, then the values, a missing one as 0", async () => {
    statsAnswers.push(json({ onlineHours: 12.5, livesWatched: 40, swapsCompleted: 2 }));
    show();
    expect(tiles()).toEqual(["spinner", "spinner", "spinner", "spinner"]);
    await flush();
    expect(tiles()).toEqual(["12.5h", "0h", "40", "2"]);
    expect($$(".stat").map((e) => e.getAttribute("title"))[1]).toBe("Tempo em que seu canal esteve ao vivo na rede.");
    expect($$(".stat .stat-lbl").map((e) => e.textContent)).toEqual([
      "Horas com o app aberto",
      "Horas de live feitas",
      "Lives assistidas",
      "Trocas concluídas",
    ]);
  });

  it("reads every 15 s, starts over for a new token, keeps the tiles on a failure and stops when it goes away", async () => {
    statsAnswers.push(json({ onlineHours: 1 }));
    statsAnswers.push(() => new Response('{"error":"x"}', { status: 500 }));
    statsAnswers.push(() => Promise.reject(new TypeError("Failed to fetch")));
    statsAnswers.push(json({ onlineHours: 2 }));
    const { retoken, unmount } = show({ token: "a" });
    await flush();
    expect(statsAsked).toEqual(["a"]);
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(statsAsked).toEqual(["a"]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(statsAsked).toEqual(["a", "a"]);
    expect(tiles()[0]).toBe("1h");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    retoken("b");
    await flush();
    expect(statsAsked).toEqual(["a", "a", "b"]);
    expect(tiles()[0]).toBe("1h");
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(statsAsked).toEqual(["a", "a", "b", "b"]);
    expect(tiles()[0]).toBe("2h");
    let late!: (r: Response) => void;
    statsAnswers.push(() => new Promise<Response>((r) => (late = r)));
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    unmount();
    await act(async () => late(new Response('{"onlineHours":9}')));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(statsAsked).toHaveLength(5);
  });

  it.each<[string, unknown]>([
    ["text values", { onlineHours: "12h", streamedHours: "abc" }],
    ["object values", { onlineHours: { h: 1 }, livesWatched: [1] }],
    ["a reply that is a list", [1, 2, 3]],
    ["null", null],
  ])("a malformed reply (%s) shows zeros, never undefined or NaN", async (_, v) => {
    statsAnswers.push(json(v));
    show();
    await flush();
    expect(tiles()).toEqual(["0h", "0h", "0", "0"]);
    expect(document.body.textContent).not.toMatch(/undefined|NaN|object/);
  });
});

describe("profile hero", () => {
  it("shows name, e-mail, plan, the first linked account's picture and one link per linked account", () => {
    show({
      plats: [
        ctl("kick"),
        ctl("twitch", { slug: "ana_t", avatar: "https://t/ana.png", url: "javascript:alert(1)" }),
        ctl("youtube", { slug: "ana_yt", url: "https://www.youtube.com/@ana_official" }),
      ],
    });
    const hero = $(".profile-hero")!;
    expect(hero.querySelector("h1")?.textContent).toBe("Ana Lima");
    expect(hero.querySelector("p")?.textContent).toBe("ana@example.test");
    expect(hero.querySelector(".chip")?.textContent).toBe("pro");
    const img = hero.querySelector("img.avatar") as HTMLImageElement;
    expect([img.getAttribute("src"), img.style.width]).toEqual(["https://t/ana.png", "64px"]);
    const links = [...hero.querySelectorAll("a.chan-link")] as HTMLAnchorElement[];
    expect(links.map((a) => [a.textContent, a.getAttribute("href"), a.target, a.rel.includes("noreferrer")])).toEqual([
      [" Twitch @ana_t", "https://www.twitch.tv/ana_t", "_blank", true],
      [" YouTube @ana_yt", "https://www.youtube.com/@ana_official", "_blank", true],
    ]);
    expect($$(".account-grid > *")).toHaveLength(3);
  });

  it("a member without linked accounts gets the initials and no channel row", () => {
    show({ plats: [ctl("youtube")] });
    expect($(".profile-hero .avatar-ini")?.textContent).toBe("AL");
    expect($(".chan-links")).toBeNull();
  });
});

describe("profile preferences", () => {
  it("switches the language at once, moves the on mark and stores the choice", () => {
    show();
    expect($(".lang-pick .on")?.textContent).toBe(" Português");
    expect($(".kv")?.textContent).toBe("Versão do app v1.0.8 atualiza sozinho");
    fireEvent.click($$(".lang-pick button").find((b) => b.textContent === " English")!);
    expect($$(".lang-pick .on").map((b) => b.textContent)).toEqual([" English"]);
    expect(localStorage.getItem("vn_lang")).toBe("en");
    expect($(".kv")?.textContent).toBe("App version v1.0.8 updates itself");
    expect($(".pw-card .card-title")?.textContent).toBe("Change password");
  });
});

describe("password change", () => {
  const type = (name: string, value: string) => fireEvent.change(document.querySelector(`input[name="${name}"]`)!, { target: { value } });
  const values = () => ["current-password", "new-password", "confirm-password"].map((n) => (document.querySelector(`input[name="${n}"]`) as HTMLInputElement).value);
  const save = () => document.querySelector(".pw-card button[type=submit]") as HTMLButtonElement;
  const hint = () => $(".pw-hint");

  it("shows the live hint as the member types and enables saving only when ready", () => {
    show();
    expect(hint()).toBeNull();
    type("new-password", "12345");
    expect([hint()?.textContent, hint()?.className]).toEqual(["A senha precisa ter no mínimo 6 caracteres.", "pw-hint small err-text"]);
    type("new-password", "123456");
    expect(hint()).toBeNull();
    type("confirm-password", "12345");
    expect([hint()?.textContent, hint()?.className]).toEqual(["As senhas não conferem.", "pw-hint small err-text"]);
    type("confirm-password", "123456");
    expect([hint()?.textContent, hint()?.className]).toEqual(["✓ As senhas conferem.", "pw-hint small ok-text"]);
    expect(save().disabled).toBe(true);
    type("current-password", "old");
    expect(save().disabled).toBe(false);
    type("new-password", "");
    expect(hint()?.textContent).toBe("A senha precisa ter no mínimo 6 caracteres.");
    expect(save().disabled).toBe(true);
  });

  it("sends the change, says so and empties the three fields", async () => {
    show();
    type("current-password", "secret1");
    type("new-password", "newpass");
    type("confirm-password", "newpass");
    await act(async () => {
      fireEvent.submit(document.querySelector("form.pw-card")!);
    });
    expect(passwordSent).toEqual([{ currentPassword: "secret1", newPassword: "newpass" }]);
    expect($(".pw-result")?.textContent).toBe(" Senha alterada com sucesso.");
    expect($(".pw-result svg")).not.toBeNull();
    expect(values()).toEqual(["", "", ""]);
    expect(hint()).toBeNull();
  });

  it.each<[string, () => Response | Promise<Response>, string]>([
    ["the backend's error", () => new Response('{"error":"senha atual incorreta"}', { status: 400 }), " senha atual incorreta"],
    ["a status without error text", () => new Response("<html>", { status: 502 }), " HTTP 502"],
  ])("shows %s in red and keeps what was typed", async (_, answer, want) => {
    passwordAnswer = answer;
    show();
    type("current-password", "wrong");
    type("new-password", "newpass");
    type("confirm-password", "newpass");
    await act(async () => {
      fireEvent.click(save());
    });
    expect([$(".pw-result")?.textContent, $(".pw-result")?.className]).toEqual([want, "pw-result small err-text"]);
    expect(values()).toEqual(["wrong", "newpass", "newpass"]);
    expect(save().disabled).toBe(false);
  });

  it("sends nothing while not ready and shows the spinner while busy", async () => {
    let answer!: (r: Response) => void;
    passwordAnswer = () => new Promise<Response>((r) => (answer = r));
    show();
    type("new-password", "newpass");
    type("confirm-password", "newpass");
    await act(async () => {
      fireEvent.submit(document.querySelector("form.pw-card")!);
    });
    expect(passwordSent).toEqual([]);
    type("current-password", "secret1");
    await act(async () => {
      fireEvent.submit(document.querySelector("form.pw-card")!);
    });
    expect(save().disabled).toBe(true);
    expect(save().querySelector(".vn-spinner")).not.toBeNull();
    await act(async () => answer(new Response("{}")));
    expect(save().querySelector(".vn-spinner")).toBeNull();
  });
});

describe("sign-out", () => {
  it.each<[number, boolean]>([
    [2_900, true],
    [3_100, false],
  ])("a second click %i ms after the first signs out: %s", async (after, out) => {
    const onLogout = vi.fn();
    show({ onLogout });
    const btn = () => $(".logout-card .btn")!;
    expect([btn().className, btn().textContent]).toEqual(["btn btn-secondary", " Sair"]);
    fireEvent.click(btn());
    expect([btn().className, btn().textContent]).toEqual(["btn btn-danger", " Clique de novo para sair"]);
    await act(() => vi.advanceTimersByTimeAsync(after));
    fireEvent.click(btn());
    expect(onLogout).toHaveBeenCalledTimes(out ? 1 : 0);
    if (!out) expect(btn().className).toBe("btn btn-danger");
  });

  it("returns to rest by itself 3 s after arming", async () => {
    show();
    fireEvent.click($(".logout-card .btn")!);
    await act(() => vi.advanceTimersByTimeAsync(2_999));
    expect($(".logout-card .btn")!.className).toBe("btn btn-danger");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect($(".logout-card .btn")!.className).toBe("btn btn-secondary");
  });
});
