import { describe, expect, it } from "vitest";
import { countNeedsMyAction } from "./pages";
import type { SwapRecord } from "../streams/streamData";

describe("swaps waiting for the member", () => {
  it.each<[string, unknown[], number]>([
    ["none", [], 0],
    [
      "a request to answer and an accepted swap not yet confirmed",
      [
        { id: 1, status: "pending", role: "target" },
        { id: 2, status: "pending", role: "requester" },
        { id: 3, status: "accepted", role: "requester", iConfirmed: false },
        { id: 4, status: "accepted", role: "target" },
        { id: 5, status: "accepted", role: "target", iConfirmed: true },
        { id: 6, status: "completed", role: "target" },
      ],
      3,
    ],
    ["entries that are no record", [null, 7, "x", { id: 1, status: "pending", role: "target" }], 1],
  ])("%s", (_, active, want) => {
    expect(countNeedsMyAction(active as SwapRecord[])).toBe(want);
  });
});
