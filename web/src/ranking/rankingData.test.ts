import { describe, expect, it } from "vitest";
import { shownPlatformsFor, type PlatformKey } from "../api/api";
import { channelsOf, isMe, pictureOf, readEntry, readRanking } from "./rankingData";

const shownIn = (flavor: PlatformKey | null) => (p: PlatformKey) => shownPlatformsFor(flavor).includes(p);

describe("ranking entries", () => {
  it.each<[string, Record<string, unknown>, PlatformKey | null, string[]]>([
    ["own channels, YouTube build", { channels: [{ platform: "youtube", slug: "ana" }, { platform: "kick", slug: "ana_k" }] }, "youtube", ["youtube:ana"]],
    ["own channels, build without a flavor", { channels: [{ platform: "youtube", slug: "ana" }, { platform: "kick", slug: "ana_k" }] }, null, ["youtube:ana", "kick:ana_k"]],
    ["only kickSlug, YouTube build", { kickSlug: "ana_k" }, "youtube", []],
    ["only kickSlug, build without a flavor", { kickSlug: "ana_k", kickAvatar: "https://k/a.png" }, null, ["kick:ana_k"]],
    ["an empty list gets no Kick fallback", { channels: [], kickSlug: "ana_k" }, null, []],
    ["a list and kickSlug: the list wins", { channels: [{ platform: "twitch", slug: "ana_t" }], kickSlug: "ana_k" }, null, ["twitch:ana_t"]],
    ["no channels at all", {}, null, []],
    ["channels that are not a list fall back to kickSlug", { channels: "ana", kickSlug: "ana_k" }, null, ["kick:ana_k"]],
    [
      "malformed channels are dropped",
      { channels: [null, "youtube", { platform: "myspace", slug: "x" }, { platform: "youtube", slug: { a: 1 } }, { platform: "youtube", slug: "ok" }] },
      null,
      ["youtube:ok"],
    ],
  ])("%s", (_, raw, flavor, want) => {
    const e = readEntry({ id: 1, rank: 1, name: "Ana", ...raw }, 1)!;
    expect(channelsOf(e, shownIn(flavor)).map((c) => `${c.platform}:${c.slug}`)).toEqual(want);
  });

  it.each<[string, Record<string, unknown>, string | undefined]>([
    ["its own picture", { avatar: "https://a/p.png", kickAvatar: "https://k/p.png" }, "https://a/p.png"],
    ["the Kick picture when it has none", { kickAvatar: "https://k/p.png" }, "https://k/p.png"],
    ["nothing with neither", {}, undefined],
    ["nothing for pictures that are not text", { avatar: { src: "x" }, kickAvatar: 5 }, undefined],
  ])("picture: %s", (_, raw, want) => {
    expect(pictureOf(readEntry({ name: "Ana", ...raw }, 1)!)).toBe(want);
  });

  it.each<[unknown, unknown, boolean]>([
    [7, "7", true],
    ["7", 7, true],
    ["abc", "abc", true],
    [7, 8, false],
    [undefined, undefined, false],
    [undefined, "undefined", false],
    [null, "null", false],
    ["", "", false],
    [{}, "[object Object]", false],
    [NaN, "NaN", false],
  ])("entry id %j against member id %j: %s", (id, userId, want) => {
    expect(isMe(id, userId)).toBe(want);
  });
});

describe("ranking reply", () => {
  it.each<[string, unknown, number, number | undefined]>([
    ["not an object", "oops", 0, undefined],
    ["a list", [{ rank: 1 }], 0, undefined],
    ["top not a list", { top: { 0: { name: "a" } }, myRank: 3 }, 0, 3],
    ["myRank as text", { top: [], myRank: "3" }, 0, undefined],
    ["entries that are no record", { top: [null, 4, "x", { name: "Ana" }] }, 1, undefined],
  ])("%s", (_, v, entries, myRank) => {
    const r = readRanking(v);
    expect(r.top).toHaveLength(entries);
    expect(r.myRank).toBe(myRank);
  });

  it("keeps the backend's order and fills what an entry lacks with shown values", () => {
    const r = readRanking({
      top: [
        { id: "9", rank: 2, name: "Bia", onlineHours: 10.5 },
        { id: { x: 1 }, name: { first: "Ana" }, rank: "1", onlineHours: "12" },
      ],
    });
    expect(r.top).toEqual([
      { id: "9", rank: 2, name: "Bia", onlineHours: 10.5 },
      { rank: 2, name: "", onlineHours: 0 },
    ]);
  });
});
