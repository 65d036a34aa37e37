import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import type { LivesPageProps } from "./pages";

// The grid's script arrives when the test says so.
let arrive: () => void = () => {};
const arrived = new Promise<void>((resolve) => (arrive = resolve));
vi.mock("../grid/LivesPage", async () => {
  await arrived;
  return { LivesPage: () => <div data-testid="grid" /> };
});

const { LivesPage } = await import("./pages");

const props = {} as LivesPageProps;
let host: FakeHost | null = null;
afterEach(() => {
  cleanup();
  host?.remove();
  host = null;
});

describe("the Lives page while its script is on the way", () => {
  it("closes an earlier page's live views when the session ends before the grid arrives", async () => {
    host = installFakeHost();
    const { unmount } = render(<LivesPage {...props} />);
    await act(async () => {});
    expect(screen.queryByTestId("grid")).toBeNull();
    unmount();
    expect(host.take()).toEqual(["close_all_live_views"]);
  });

  it("leaves closing to the grid once the grid is on screen", async () => {
    host = installFakeHost();
    arrive();
    const { unmount } = render(<LivesPage {...props} />);
    await screen.findByTestId("grid");
    unmount();
    expect(host.take()).toEqual([]);
  });
});
