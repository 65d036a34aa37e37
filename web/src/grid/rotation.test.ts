import { describe, expect, it } from "vitest";
import {
  ENTRY_EXPIRY_MS,
  loadScreenTime,
  nextAtOf,
  periodEnd,
  rotationStep,
  screenTimeText,
  START,
  type RotationState,
  type ScreenTimeMap,
} from "./rotation";

const cfg = { slots: 4, periodMs: 600_000 };
const T0 = 1_700_000_000_000;

/** Runs a script of membership changes and period ends against one map, as the page does. */
function run(map: ScreenTimeMap, steps: Array<[at: number, present: string[], kind: "change" | "period"]>) {
  let s: RotationState = START;
  const seen: RotationState[] = [];
  for (const [at, present, kind] of steps) {
    s = kind === "change" ? rotationStep(s, map, present, true, at, cfg) : periodEnd(s, map, present, at, cfg);
    seen.push(s);
  }
  return seen;
}

describe("rotation", () => {
  const six = ["twitch:f", "twitch:a", "twitch:e", "twitch:b", "twitch:d", "twitch:c"];

  it("six channels: the first four by key, then the two that waited and the first two of the four", () => {
    const map: ScreenTimeMap = new Map();
    const [first, second] = run(map, [
      [T0, six, "change"],
      [T0 + 600_000, six, "period"],
    ]);
    expect(first.active).toEqual(["twitch:a", "twitch:b", "twitch:c", "twitch:d"]);
    expect(first.deadline).toBe(T0 + 600_000);
    expect(nextAtOf(first, six.length, cfg)).toBe(T0 + 600_000);
    expect(second.active).toEqual(["twitch:e", "twitch:f", "twitch:a", "twitch:b"]);
    expect(second.deadline).toBe(T0 + 1_200_000);
    for (const k of first.active) expect(map.get(k)).toEqual({ total: 600_000, last: T0 + 600_000 });
    expect(map.has("twitch:e")).toBe(false);
  });

  it("three channels: all play, no countdown, and each period end moves the deadline on", () => {
    const map: ScreenTimeMap = new Map();
    const three = ["twitch:c", "twitch:a", "twitch:b"];
    const [first, second] = run(map, [
      [T0, three, "change"],
      [T0 + 600_000, three, "period"],
    ]);
    expect(first.active).toEqual(["twitch:a", "twitch:b", "twitch:c"]);
    expect(nextAtOf(first, 3, cfg)).toBe(0);
    expect(second.active).toBe(first.active);
    expect(second.deadline).toBe(T0 + 1_200_000);
  });

  it("a channel that leaves frees its slot for the least-watched one, without moving the deadline", () => {
    const map: ScreenTimeMap = new Map([
      ["twitch:e", { total: 50_000, last: T0 - 1000 }],
      ["twitch:f", { total: 10_000, last: T0 - 1000 }],
    ]);
    const [first, second] = run(map, [
      [T0, six, "change"],
      [T0 + 200_000, six.filter((k) => k !== "twitch:b"), "change"],
    ]);
    expect(first.active).toEqual(["twitch:a", "twitch:b", "twitch:c", "twitch:d"]);
    expect(second.active).toEqual(["twitch:a", "twitch:c", "twitch:d", "twitch:f"]);
    expect(second.deadline).toBe(first.deadline);
    expect(map.get("twitch:b")).toEqual({ total: 200_000, last: T0 + 200_000 });
  });

  it("a step that changes nothing keeps the same active list", () => {
    const map: ScreenTimeMap = new Map();
    const [first, second] = run(map, [
      [T0, six, "change"],
      [T0 + 1000, [...six].reverse(), "change"],
    ]);
    expect(second.active).toBe(first.active);
  });

  it("a clock that goes back credits nothing negative", () => {
    const map: ScreenTimeMap = new Map();
    run(map, [
      [T0, ["twitch:a"], "change"],
      [T0 + 5000, ["twitch:a", "twitch:b"], "change"],
      [T0 - 60_000, ["twitch:a"], "change"],
    ]);
    expect(map.get("twitch:a")!.total).toBe(5000);
    expect(map.get("twitch:b")!.total).toBe(0);
  });

  it("without channels no deadline is set", () => {
    const [s] = run(new Map(), [[T0, [], "change"]]);
    expect(s).toEqual({ active: [], lastAt: T0, deadline: 0 });
  });
});

describe("stored screen time", () => {
  it("drops expired and malformed entries and keeps keys that name the object prototype", () => {
    const stored = JSON.stringify({
      "twitch:fresh": { total: 5, last: T0 - 1000 },
      "twitch:edge": { total: 5, last: T0 - ENTRY_EXPIRY_MS + 1 },
      "twitch:old": { total: 5, last: T0 - ENTRY_EXPIRY_MS },
      "twitch:text": { total: "5", last: T0 },
      "twitch:nolast": { total: 5 },
      "twitch:badlast": { total: 5, last: "now" },
      "twitch:null": null,
      "twitch:num": 5,
    });
    const withProto = stored.slice(0, -1) + `,"__proto__":{"total":7,"last":${T0}}}`;
    const map = loadScreenTime(withProto, T0);
    expect([...map.keys()].sort()).toEqual(["__proto__", "twitch:edge", "twitch:fresh"]);
    expect(JSON.parse(screenTimeText(map))).toEqual({
      "twitch:fresh": { total: 5, last: T0 - 1000 },
      "twitch:edge": { total: 5, last: T0 - ENTRY_EXPIRY_MS + 1 },
      ["__proto__"]: { total: 7, last: T0 },
    });
    expect(Object.prototype.hasOwnProperty.call(JSON.parse(screenTimeText(map)), "__proto__")).toBe(true);
  });

  it.each([null, "", "not json", "[1,2]", "42", "null"])("%j reads as empty", (stored) => {
    expect(loadScreenTime(stored, T0).size).toBe(0);
  });
});
