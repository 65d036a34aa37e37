import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { AppShell } from "./AppShell";
import { TextProvider } from "../i18n/i18n";
import { quietWorkersAndStreams } from "../testing/quietStandIns";
import type { AccountController, LivesPageProps } from "./pages";

// The shell's pages come from other features; here they record what the shell hands them.
const seen = vi.hoisted(() => ({
  lives: [] as LivesPageProps[],
  livesMounts: 0,
  rankingMounts: 0,
  status: null as AccountController["status"],
}));

vi.mock("./pages", async (original) => {
  const real = await original<typeof import("./pages")>();
  return {
    ...real,
    LivesPage(props: LivesPageProps) {
      seen.lives.push(props);
      useEffect(() => {
        seen.livesMounts++;
      }, []);
      return <div data-testid="lives" />;
    },
    RankingPage() {
      useEffect(() => {
        seen.rankingMounts++;
      }, []);
      return <div data-testid="ranking" />;
    },
    // The board loads its own script; the shell's tests need only its place.
    TradeloopPage() {
      return <div data-testid="tradeloop" />;
    },
    SetupCard({ ctl, onLater }: { ctl: AccountController; onLater: () => void }) {
      return (
        <button type="button" onClick={onLater}>
          later-{ctl.platform}
        </button>
      );
    },
    usePlatformAccount: (_t: string, platform: string) => ({ platform, status: seen.status }),
    isSetupDone: (ctl: AccountController) => ctl.status === null || ctl.status.done === true,
  };
});

let showcasePost: () => Response | Promise<Response>;
let showcaseGet: () => Response | Promise<Response>;
let alertFor: Record<string, unknown>;
let showcaseGets: string[];
const lastLives = () => seen.lives[seen.lives.length - 1];

beforeEach(() => {
  seen.lives = [];
  seen.livesMounts = 0;
  seen.rankingMounts = 0;
  seen.status = null;
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  showcasePost = () => new Response("{}");
  showcaseGet = () => new Response('{"showcase":1}');
  alertFor = {};
  showcaseGets = [];
  quietWorkersAndStreams();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(url).pathname;
      const token = String((init?.headers as Record<string, string> | undefined)?.Authorization ?? "").slice(7);
      if (path === "/api/me/showcase" && init?.method !== "POST") showcaseGets.push(token);
      if (path === "/api/me/showcase") return init?.method === "POST" ? showcasePost() : showcaseGet();
      if (path === "/api/me/standing") return new Response(JSON.stringify({ alert: alertFor[token] ?? 0 }));
      return new Response("{}");
    }),
  );
  vi.stubGlobal("scrollTo", () => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const ui = (token = "tk") => (
  <TextProvider>
    <AppShell token={token} user={{ sub: "1", name: "Ana Lima" }} onToken={() => {}} onLogout={() => {}} />
  </TextProvider>
);
const shell = () => render(ui());
const settle = () => act(async () => {});

describe("AppShell", () => {
  it("flips the showcase switch at once, and back when the backend refuses", async () => {
    shell();
    expect(lastLives().showcase).toBe(null);
    act(() => lastLives().onToggleShowcase());
    expect(lastLives().showcase).toBe(null);
    await settle();
    expect(lastLives().showcase).toBe(true);
    act(() => lastLives().onToggleShowcase());
    expect(lastLives().showcase).toBe(false);
    await settle();
    expect(lastLives().showcase).toBe(false);
    showcasePost = () => new Response('{"error":"não"}', { status: 500 });
    act(() => lastLives().onToggleShowcase());
    expect(lastLives().showcase).toBe(true);
    await settle();
    expect(lastLives().showcase).toBe(false);
  });

  // Replies that the test sends when it chooses, in the order it chooses.
  const held = () => {
    const answers: Array<(r: Response) => void> = [];
    const ask = () => new Promise<Response>((resolve) => answers.push(resolve));
    return { ask, answers };
  };
  const ok = () => new Response("{}");
  const refused = () => new Response('{"error":"não"}', { status: 500 });

  it("after two quick flips, shows what the backend kept once both are answered, in either order", async () => {
    // Shown on at first; flip 0 turns it off, flip 1 on again.
    const cases: Array<{ answers: Array<[number, () => Response]>; shown: boolean }> = [
      { answers: [[0, refused], [1, refused]], shown: true },
      { answers: [[1, refused], [0, refused]], shown: true },
      { answers: [[0, ok], [1, refused]], shown: false },
      { answers: [[1, refused], [0, ok]], shown: false },
      { answers: [[0, refused], [1, ok]], shown: true },
      { answers: [[1, ok], [0, refused]], shown: true },
      { answers: [[0, ok], [1, ok]], shown: true },
      { answers: [[1, ok], [0, ok]], shown: true },
    ];
    for (const c of cases) {
      const posts = held();
      showcasePost = posts.ask;
      shell();
      await settle();
      expect(lastLives().showcase).toBe(true);
      act(() => lastLives().onToggleShowcase());
      act(() => lastLives().onToggleShowcase());
      await settle();
      expect(lastLives().showcase, JSON.stringify(c)).toBe(true);
      for (const [i, reply] of c.answers) {
        posts.answers[i](reply());
        await settle();
      }
      expect(lastLives().showcase, JSON.stringify(c.answers.map(([i, r]) => [i, r().status]))).toBe(c.shown);
      cleanup();
    }
  });

  it("a showcase read asked before a flip does not undo the flip when it answers after it", async () => {
    vi.useFakeTimers();
    try {
      shell();
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(lastLives().showcase).toBe(true);
      const gets = held();
      showcaseGet = gets.ask;
      await act(() => vi.advanceTimersByTimeAsync(120_000));
      expect(gets.answers).toHaveLength(1);
      act(() => lastLives().onToggleShowcase());
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(lastLives().showcase).toBe(false);
      gets.answers[0](new Response('{"showcase":1}'));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(lastLives().showcase).toBe(false);
      // The next read is asked after the flip and counts again.
      await act(() => vi.advanceTimersByTimeAsync(120_000));
      gets.answers[1](new Response('{"showcase":1}'));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(lastLives().showcase).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the Lives page mounted across tabs and creates the ranking anew", async () => {
    shell();
    await settle();
    const nav = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
    nav("Ranking");
    nav("Perfil");
    nav("Ranking");
    nav("Lives");
    expect(seen.livesMounts).toBe(1);
    expect(seen.rankingMounts).toBe(2);
    expect(screen.queryByTestId("ranking")).toBeNull();
  });

  it("hands the grid the same accounts list until a field it reads changes", async () => {
    seen.status = { account: { slug: "ana", avatar: "a.png", pinned: false }, done: true, polledAt: 1 };
    const { rerender } = shell();
    await settle();
    const first = lastLives().accounts;
    expect(first).toEqual([{ slug: "ana", avatar: "a.png", pinned: false, platform: "youtube" }]);
    seen.status = { account: { slug: "ana", avatar: "a.png", pinned: false }, done: true, polledAt: 2 };
    rerender(ui());
    expect(lastLives().accounts).toBe(first);
    seen.status = { account: { slug: "ana", avatar: "b.png", pinned: false }, done: true };
    rerender(ui());
    expect(lastLives().accounts).not.toBe(first);
    expect(lastLives().accounts[0].avatar).toBe("b.png");
  });

  it("hides a setup card for later, remembers it, and brings it back on go-to-setup", async () => {
    seen.status = { done: false };
    shell();
    await settle();
    expect(lastLives().setupShown).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "later-youtube" }));
    expect(screen.queryByRole("button", { name: "later-youtube" })).toBeNull();
    expect(JSON.parse(localStorage.getItem("vn_setup_later")!)).toEqual({ youtube: true });
    expect(lastLives().setupShown).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Perfil" }));
    act(() => lastLives().onSetup());
    expect(screen.getByRole("button", { name: "later-youtube" })).toBeTruthy();
    expect(localStorage.getItem("vn_setup_later")).toBe("{}");
    expect(screen.getByRole("button", { name: "Lives" }).className).toBe("on");
  });

  it("shows the standing banner by level, keeps it on a zero, and brings it back only with a new token", async () => {
    alertFor = { a: 2, b: 0, c: 0, d: 5 };
    const { rerender } = render(ui("a"));
    await settle();
    const banner = () => document.querySelector(".notice-bar");
    expect(banner()?.className).toBe("notice notice-bar notice-warn");
    expect(banner()?.textContent).toMatch(/^Aviso 2\/3: mantenha o app aberto\./);
    rerender(ui("b"));
    await settle();
    expect(banner()?.className).toBe("notice notice-bar notice-warn");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(banner()).toBeNull();
    rerender(ui("c"));
    await settle();
    expect(banner()).toBeNull();
    rerender(ui("d"));
    await settle();
    expect(banner()?.className).toBe("notice notice-bar notice-danger");
    expect(banner()?.textContent).toMatch(/^Você ficou muito tempo com o app fechado e foi suspenso por 1 dia\./);
  });

  it("reads the showcase at mount and every 120 s, the period starting over with a new token", async () => {
    vi.useFakeTimers();
    try {
      const { rerender } = render(ui("a"));
      await act(() => vi.advanceTimersByTimeAsync(119_999));
      expect(showcaseGets).toEqual(["a"]);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(showcaseGets).toEqual(["a", "a"]);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      rerender(ui("b"));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(showcaseGets).toEqual(["a", "a", "b"]);
      await act(() => vi.advanceTimersByTimeAsync(119_999));
      expect(showcaseGets).toEqual(["a", "a", "b"]);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(showcaseGets).toEqual(["a", "a", "b", "b"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
