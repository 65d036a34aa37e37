import { describe, expect, it } from "vitest";
import { linkedAccounts, passwordHint, passwordReady, readStats } from "./profileData";
import type { AccountController } from "../root/pages";

describe("password rules", () => {
  // new, confirmation, hint
  it.each<[string, string, ReturnType<typeof passwordHint>]>([
    ["", "", null],
    ["12345", "", "tooShort"],
    ["123456", "", null],
    ["", "abc", "tooShort"],
    ["", "abcdef", "tooShort"],
    ["12345", "12345", "tooShort"],
    ["123456", "123456", "match"],
    ["123456", "12345", "mismatch"],
    ["123456", "1234567", "mismatch"],
    ["abcdefgh", "ABCDEFGH", "mismatch"],
  ])("new %j, confirmation %j: hint %s", (next, confirm, want) => {
    expect(passwordHint(next, confirm)).toBe(want);
  });

  // current, new, confirmation, ready
  it.each<[string, string, string, boolean]>([
    ["old", "123456", "123456", true],
    ["", "123456", "123456", false],
    ["old", "12345", "12345", false],
    ["old", "123456", "123457", false],
    ["old", "123456", "", false],
    ["old", "", "", false],
  ])("current %j, new %j, confirmation %j: ready %s", (cur, next, confirm, want) => {
    expect(passwordReady(cur, next, confirm)).toBe(want);
  });
});

describe("statistics reply", () => {
  it.each<[string, unknown, number[]]>([
    ["complete", { onlineHours: 12.5, streamedHours: 3, livesWatched: 40, swapsCompleted: 2 }, [12.5, 3, 40, 2]],
    ["without streamedHours", { onlineHours: 1, livesWatched: 2, swapsCompleted: 3 }, [1, 0, 2, 3]],
    ["values of the wrong kind", { onlineHours: "12", streamedHours: null, livesWatched: { n: 1 }, swapsCompleted: [3] }, [0, 0, 0, 0]],
    ["not an object", "oops", [0, 0, 0, 0]],
    ["null", null, [0, 0, 0, 0]],
  ])("%s", (_, v, want) => {
    const s = readStats(v);
    expect([s.onlineHours, s.streamedHours, s.livesWatched, s.swapsCompleted]).toEqual(want);
  });
});

describe("linked accounts", () => {
  it("keeps, in controller order, the controllers whose status has an account with a slug", () => {
    const plats = [
      { platform: "kick", status: null },
      { platform: "twitch", status: { account: { slug: "ana_t", avatar: "https://t/a.png", url: 7 } } },
      { platform: "youtube", status: { account: { slug: { x: 1 } } } },
      { platform: "youtube", status: { account: "ana" } },
      { platform: "youtube", status: { connected: true } },
      { platform: "kick", status: { account: { slug: "ana_k", url: "https://kick.com/ana_k" } } },
    ] as unknown as AccountController[];
    expect(linkedAccounts(plats)).toEqual([
      { platform: "twitch", slug: "ana_t", avatar: "https://t/a.png" },
      { platform: "kick", slug: "ana_k", url: "https://kick.com/ana_k" },
    ]);
  });
});
