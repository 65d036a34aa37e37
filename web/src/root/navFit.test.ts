import { describe, expect, it } from "vitest";
import { labelsFit } from "./navFit";

// Four tabs of 40 px without their labels, 4 px apart (172 px), labels 7 px from their icons.
const bar = (room: number, labels: number[], tabs = [40, 40, 40, 40]) => ({ room, tabs, labels, tabGap: 4, labelGap: 7 });

describe("labelsFit", () => {
  it.each([
    ["exactly the room they need", bar(172 + 4 * 57, [50, 50, 50, 50]), true],
    ["half a pixel short, from rounding", bar(172 + 4 * 57 - 0.5, [50, 50, 50, 50]), true],
    ["one pixel short", bar(172 + 4 * 57 - 1, [50, 50, 50, 50]), false],
    ["one long label among short ones", bar(400, [30, 30, 30, 200]), false],
    ["labels not laid out (width 0) take no gap", bar(172, [0, 0, 0, 0]), true],
    ["a tab with its count is wider", bar(172 + 4 * 57, [50, 50, 50, 50], [40, 66, 40, 40]), false],
    ["no room at all", bar(0, [10, 10, 10, 10]), false],
    ["a room that is not a number", bar(NaN, [10, 10, 10, 10]), false],
    ["no tabs", bar(500, [], []), false],
  ])("%s", (_, w, want) => {
    expect(labelsFit(w)).toBe(want);
  });
});
