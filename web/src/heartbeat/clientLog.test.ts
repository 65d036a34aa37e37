import { afterEach, describe, expect, it, vi } from "vitest";
import { clientLog, logTime } from "./clientLog";
import { invoke as coreInvoke } from "../bridge/core";

vi.mock("../bridge/core", async (original) => {
  const m = await original<typeof import("../bridge/core")>();
  return { ...m, invoke: vi.fn(m.invoke) };
});

afterEach(() => {
  delete window.__VANTREL__;
  vi.mocked(coreInvoke).mockClear();
  vi.useRealTimers();
});

describe("clientLog", () => {
  it("formats the time as pt-BR does, 24-hour with two digits each", () => {
    expect(logTime(new Date(2026, 0, 2, 3, 4, 5))).toBe("03:04:05");
    expect(logTime(new Date(2026, 0, 2, 23, 59, 0))).toBe("23:59:00");
  });

  it("sends the line behind the time inside the host and ignores a failure", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 5, 1, 14, 7, 9));
    const invoke = vi.fn(async () => Promise.reject(new Error("host gone")));
    window.__VANTREL__ = { invoke, listen: () => 1, unlisten: () => {} };
    clientLog("hb ok");
    expect(invoke).toHaveBeenCalledWith("client_log", { msg: "14:07:09 hb ok" });
  });

  it("calls nothing in a plain browser", () => {
    expect(() => clientLog("hb ok")).not.toThrow();
    expect(coreInvoke).not.toHaveBeenCalled();
  });
});
