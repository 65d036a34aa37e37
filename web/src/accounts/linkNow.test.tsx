import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AppShell } from "../root/AppShell";
import { TextProvider } from "../i18n/i18n";
import { quietWorkersAndStreams } from "../testing/quietStandIns";
import type { ProfilePageProps } from "../root/pages";
import { AccountCard } from "./AccountCard";

// The profile page lists one account card per controller, as the shell hands them over.
vi.mock("../root/pages", async (original) => {
  const real = await original<typeof import("../root/pages")>();
  return {
    ...real,
    ProfilePage({ token, plats, onGoSetup }: ProfilePageProps) {
      return (
        <div data-testid="profile">
          {plats.map((c) => (
            <AccountCard key={c.platform} ctl={c} token={token} onGoSetup={onGoSetup} />
          ))}
        </div>
      );
    },
  };
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  quietWorkersAndStreams();
  vi.stubGlobal("scrollTo", vi.fn());
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const path = new URL(url).pathname;
      if (path === "/api/youtube/me") return new Response(JSON.stringify({ connected: false, oauthConfigured: true }));
      return new Response("{}");
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// The guide's script is compiled on its first import: seconds on a loaded machine, so the wait is bounded
// by a deadline of its own rather than the library's one second.
const guideShown = { timeout: 20_000 };

async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}

describe("bringing the setup guide back", () => {
  it("a put-off guide returns from the account card's link button, on the Lives tab", async () => {
    render(
      <TextProvider>
        <AppShell token="tk" user={{ sub: "1", name: "Ana" }} onToken={() => {}} onLogout={() => {}} />
      </TextProvider>,
    );
    // The guide's script is fetched when the first guide is shown.
    await waitFor(() => expect(document.querySelector(".setup")).not.toBeNull(), guideShown);
    fireEvent.click(screen.getByRole("button", { name: "Fazer depois" }));
    expect(document.querySelector(".setup")).toBeNull();
    expect(localStorage.getItem("vn_setup_later")).toBe('{"youtube":true}');

    fireEvent.click(screen.getAllByRole("button", { name: /Perfil/ })[0]);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Vincular agora" }));
    await settle();
    expect(screen.queryByTestId("profile")).toBeNull();
    await waitFor(() => expect(document.querySelector(".setup")).not.toBeNull(), guideShown);
    expect(localStorage.getItem("vn_setup_later")).toBe("{}");
    expect(window.scrollTo).toHaveBeenCalledWith({ top: 0, behavior: "smooth" });
  });
});
