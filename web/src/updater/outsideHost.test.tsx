import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, renderHook } from "@testing-library/react";
import { invoke } from "../bridge/core";
import { TextProvider } from "../i18n/i18n";
import { UpdateBanner } from "./UpdateBanner";
import { CHECK_INTERVAL_MS, useUpdater } from "./useUpdater";

// Which of the host's page modules were loaded, and every host command the page tried.
const loaded: string[] = [];
vi.mock("../bridge/updater", async (original) => {
  loaded.push("updater");
  return await original();
});
vi.mock("../bridge/process", async (original) => {
  loaded.push("process");
  return await original();
});
vi.mock("../bridge/core", async (original) => {
  const m = await original<typeof import("../bridge/core")>();
  return { ...m, invoke: vi.fn(m.invoke) };
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

beforeEach(() => {
  delete window.__VANTREL__;
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the updater in a plain browser", () => {
  it("never shows the banner, loads no host module and calls nothing, at start or later", async () => {
    const warn = vi.spyOn(console, "warn");
    const { container } = render(
      <StrictMode>
        <TextProvider>
          <UpdateBanner />
        </TextProvider>
      </StrictMode>,
    );
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 3));
    await settle();
    expect(container.innerHTML).toBe("");
    expect(loaded).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it("reports up to date, and install and restart do nothing", async () => {
    const { result } = renderHook(() => useUpdater());
    await settle();
    expect(result.current.state).toEqual({ status: "uptodate" });
    await act(() => result.current.install());
    await act(() => result.current.relaunch());
    expect(result.current.state).toEqual({ status: "uptodate" });
    expect(loaded).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
  });
});
