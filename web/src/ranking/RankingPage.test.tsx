import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup } from "@testing-library/react";
import { RankingPage } from "./RankingPage";
import { $, $$, flush, json, showWithToken } from "../testing/tokenPage";

// Each read of the ranking takes the next answer; without one it waits for ever.
let answers: Array<() => Response | Promise<Response>>;
let asked: string[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  answers = [];
  asked = [];
  vi.useFakeTimers();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      expect(new URL(url).pathname).toBe("/api/ranking");
      asked.push(String((init?.headers as Record<string, string>).Authorization).slice(7));
      const next = answers.shift();
      return next ? next() : new Promise<Response>(() => {});
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const entry = (rank: number, extra: Record<string, unknown> = {}) => ({
  id: String(rank),
  rank,
  name: `Membro ${rank}`,
  onlineHours: 100 - rank,
  channels: [{ platform: "youtube", slug: `canal${rank}` }],
  ...extra,
});

function show(userId: string | number | undefined = "2", token = "tk") {
  return showWithToken((tk) => <RankingPage token={tk} userId={userId} />, token);
}
const texts = (sel: string) => $$(sel).map((e) => e.textContent);

describe("ranking page body", () => {
  it("shows the loading row until the first reply", async () => {
    show();
    await flush();
    expect($(".loading-center")?.textContent).toBe(" Carregando…");
    expect($(".empty")).toBeNull();
  });

  it.each<[string, unknown, { empty: boolean; podium: string[]; list: string[] }]>([
    ["no entries", { top: [], myRank: 0 }, { empty: true, podium: [], list: [] }],
    [
      "three entries",
      { top: [entry(1), entry(2), entry(3)] },
      { empty: false, podium: ["place-1", "place-2 is-me", "place-3"], list: [] },
    ],
    [
      "four entries",
      { top: [entry(1), entry(2), entry(3), entry(4)] },
      { empty: false, podium: ["place-1", "place-2 is-me", "place-3"], list: ["#4"] },
    ],
  ])("with %s", async (_, reply, want) => {
    answers.push(json(reply));
    show("2");
    await flush();
    expect(!!$(".empty")).toBe(want.empty);
    if (want.empty) expect($(".empty")?.textContent).toBe("Sem dados de ranking ainda.As horas com o app aberto aparecem aqui.");
    expect($$(".podium-card").map((c) => c.className.replace("card podium-card ", ""))).toEqual(want.podium);
    expect(texts(".rank-list .rank-pos")).toEqual(want.list);
    expect($(".loading-center")).toBeNull();
  });

  it("draws the podium: medals by rank, the member's own name, host and raw slug, hours", async () => {
    const id = "UC" + "a".repeat(22);
    answers.push(json({ top: [entry(1, { channels: [{ platform: "youtube", slug: id }] }), entry(2), entry(3)], myRank: 2 }));
    show("2");
    await flush();
    const cards = $$(".podium-card");
    expect(cards.map((c) => c.querySelector(".podium-medal")?.textContent)).toEqual(["🥇", "🥈", "🥉"]);
    expect(cards.map((c) => c.querySelector(".podium-name")?.textContent)).toEqual(["Membro 1", "Membro 2 (você)", "Membro 3"]);
    expect(cards[0].textContent).toContain(`youtube.com/${id}`);
    expect(cards[0].querySelector(".podium-hours")?.textContent).toBe("99h de app");
    expect((cards[0].querySelector(".avatar") as HTMLElement).style.width).toBe("56px");
  });

  it("draws list rows: position, avatar 34, name with channels, hours", async () => {
    answers.push(json({ top: [entry(1), entry(2), entry(3), entry(4, { id: 4, kickAvatar: "https://k/4.png" }), entry(5)], myRank: 4 }));
    show(4);
    await flush();
    const rows = $$(".rank-list li");
    expect(rows.map((r) => r.className)).toEqual(["is-me", ""]);
    expect(rows[0].querySelector(".rank-name")?.textContent).toBe("Membro 4 (você) YouTube canal4");
    expect(rows[0].querySelector(".rank-hours")?.textContent).toBe("96h de app");
    const img = rows[0].querySelector("img.avatar") as HTMLImageElement;
    expect([img.getAttribute("src"), img.style.width]).toEqual(["https://k/4.png", "34px"]);
    expect(rows[1].querySelector(".avatar-ini")?.textContent).toBe("M5");
  });

  it.each<[string, unknown, string | undefined, string | null]>([
    ["myRank present with the member's entry in top", { top: [entry(1), entry(2)], myRank: 2 }, "2", "Sua posição #2 98h"],
    ["myRank present, the entry not in top", { top: [entry(1)], myRank: 57 }, "57", "Sua posição #57"],
    ["myRank zero", { top: [entry(1), entry(2)], myRank: 0 }, "2", null],
    ["myRank missing", { top: [entry(1), entry(2)] }, "2", null],
    ["myRank as text", { top: [entry(1), entry(2)], myRank: "2" }, "2", null],
  ])("position box: %s", async (_, reply, userId, want) => {
    answers.push(json(reply));
    show(userId);
    await flush();
    expect($(".rank-me")?.textContent ?? null).toBe(want);
  });

  it.each<[string, unknown, string | number | undefined, string[]]>([
    ["a number id against a text id", [{ id: "12", rank: 1, name: "A" }], 12, ["A (você)"]],
    ["a text id against a number id", [{ id: 12, rank: 1, name: "A" }], "12", ["A (você)"]],
    ["both ids missing", [{ rank: 1, name: "A" }, { rank: 2, name: "B" }], undefined, ["A", "B"]],
    ["the member's id missing", [{ id: "undefined", rank: 1, name: "A" }], undefined, ["A"]],
    ["the entry's id missing", [{ rank: 1, name: "A" }], "1", ["A"]],
  ])("own entry with %s", async (_, top, userId, want) => {
    answers.push(json({ top }));
    show(userId);
    await flush();
    expect(texts(".podium-name")).toEqual(want);
  });

  it("shows the Kick picture, or the initials when there is none", async () => {
    answers.push(json({ top: [entry(1, { kickAvatar: "https://k/1.png" }), entry(2, { avatar: "", name: "Zé Lima" })] }));
    show();
    await flush();
    expect($(".place-1 img")?.getAttribute("src")).toBe("https://k/1.png");
    expect($(".place-2 .avatar-ini")?.textContent).toBe("ZL");
  });

  it("shows no channel line in this build for an entry whose only channel is its kickSlug", async () => {
    answers.push(json({ top: [entry(1, { channels: undefined, kickSlug: "ana_k" })] }));
    show();
    await flush();
    expect($(".place-1")?.textContent).not.toContain("kick.com");
    expect($(".place-1 .muted.small")?.textContent).toBe("de app");
  });
});

describe("ranking page reads", () => {
  it("reads at once, then every 300 s, and again at once for a new token", async () => {
    const { retoken } = show("2", "a");
    await flush();
    expect(asked).toEqual(["a"]);
    await act(() => vi.advanceTimersByTimeAsync(299_999));
    expect(asked).toEqual(["a"]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked).toEqual(["a", "a"]);
    await act(() => vi.advanceTimersByTimeAsync(100_000));
    retoken("b");
    await flush();
    expect(asked).toEqual(["a", "a", "b"]);
    await act(() => vi.advanceTimersByTimeAsync(299_999));
    expect(asked).toEqual(["a", "a", "b"]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked).toEqual(["a", "a", "b", "b"]);
  });

  it("stops reading when it goes away and drops a reply that arrives afterwards", async () => {
    let answer!: (r: Response) => void;
    answers.push(() => new Promise<Response>((r) => (answer = r)));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { unmount } = show();
    await flush();
    unmount();
    await act(async () => answer(new Response(JSON.stringify({ top: [entry(1)] }))));
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(asked).toHaveLength(1);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("drops the old token's late reply after a token change", async () => {
    let late!: (r: Response) => void;
    answers.push(() => new Promise<Response>((r) => (late = r)));
    answers.push(json({ top: [entry(1, { name: "Nova" })] }));
    const { retoken } = show("2", "a");
    await flush();
    retoken("b");
    await flush();
    await act(async () => late(new Response(JSON.stringify({ top: [entry(1, { name: "Velha" })] }))));
    expect(texts(".podium-name")).toEqual(["Nova"]);
  });

  it("a failed first read shows the empty state; a failed refresh keeps the last ranking and position", async () => {
    answers.push(() => new Response("{}", { status: 500 }));
    answers.push(json({ top: [entry(1), entry(2)], myRank: 2 }));
    answers.push(() => Promise.reject(new TypeError("Failed to fetch")));
    answers.push(() => new Response("<html>", { status: 200 }));
    show("2");
    await flush();
    expect($(".empty")).not.toBeNull();
    expect($(".form-err, .err-text")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(texts(".podium-name")).toEqual(["Membro 1", "Membro 2 (você)"]);
    for (let i = 0; i < 2; i++) {
      await act(() => vi.advanceTimersByTimeAsync(300_000));
      expect($(".empty")).toBeNull();
      expect(texts(".podium-name")).toEqual(["Membro 1", "Membro 2 (você)"]);
      expect($(".rank-me")?.textContent).toBe("Sua posição #2 98h");
    }
    expect(asked).toHaveLength(4);
  });

  it.each<[string, unknown]>([
    ["top that is not a list", { top: "x", myRank: { n: 1 } }],
    ["a reply that is a list", [1, 2]],
    ["entries with objects for text and numbers", { top: [{ id: { a: 1 }, rank: { r: 1 }, name: { n: "x" }, avatar: { s: 1 }, channels: [{ platform: "youtube", slug: null }], onlineHours: { h: 1 } }, { id: [2], name: null, onlineHours: "7" }, {}, { rank: NaN }, {}], myRank: 3 }],
  ])("a malformed reply (%s) never shows undefined or NaN", async (_, reply) => {
    answers.push(json(reply));
    show("2");
    await flush();
    const shown = document.body.textContent ?? "";
    expect(shown).not.toMatch(/undefined|NaN|\[object Object\]|null/);
    expect(!!$(".podium") || !!$(".empty")).toBe(true);
  });
});
