import { describe, expect, it } from "vitest";
import {
  channelKey,
  channelUrlOf,
  cleanChannels,
  countdownText,
  liveViewName,
  placeByKey,
  readChannels,
  readColumns,
  receivingEstimate,
  splitOwn,
} from "./channels";
import type { Channel } from "../streams/streamData";

const ALL = ["kick", "twitch", "youtube"] as const;
const tw = (slug: string, extra: Partial<Channel> = {}): Channel => ({ platform: "twitch", slug, ...extra });

describe("own channels", () => {
  it.each([
    ["underscore and case", { platform: "twitch", slug: "Some_Name" }, tw("x", { key: "twitch:some-name" }), true],
    ["key built from platform and slug", { platform: "twitch", slug: "ana" }, tw("ANA"), true],
    ["same slug on another platform", { platform: "kick", slug: "ana" }, tw("ana"), false],
    ["a different slug", { platform: "twitch", slug: "ana" }, tw("anabel"), false],
  ])("%s", (_, account, ch, own) => {
    const other = tw("zed");
    const r = splitOwn([ch, other], [account]);
    expect(r.own).toEqual(own ? [ch] : []);
    expect(r.others).toEqual(own ? [other] : [ch, other]);
  });

  it("without accounts every visible channel is someone else's", () => {
    const list = [tw("a"), tw("b")];
    expect(splitOwn(list, [])).toEqual({ own: [], others: list });
  });
});

describe("receiving estimate", () => {
  it.each([
    [0, 0, 0],
    [50, 10, 10],
    [50, 0, 49],
    [50, undefined, 49],
    [50, -3, 49],
    [50, Number.NaN, 49],
    [5, 10, 4],
    [Number.NaN, 10, 0],
  ])("online %s and limit %s give %s", (online, maxViewers, want) => {
    expect(receivingEstimate(online, [{ platform: "youtube", slug: "me", maxViewers }], "youtube")).toBe(want);
  });

  it("takes the limit of the first account of the channel's platform", () => {
    const accs = [
      { platform: "kick", slug: "k", maxViewers: 2 },
      { platform: "youtube", slug: "y", maxViewers: 7 },
      { platform: "youtube", slug: "z", maxViewers: 1 },
    ];
    expect(receivingEstimate(100, accs, "youtube")).toBe(7);
  });
});

describe("columns from storage", () => {
  it.each([
    ["3", 4],
    ["abc", 4],
    [null, 4],
    ["", 4],
    ["12", 12],
    ["1", 1],
    ["6.0", 4],
    ["08", 8],
  ])("%j gives %d", (stored, want) => {
    expect(readColumns(stored)).toBe(want);
  });
});

describe("countdown text", () => {
  it.each([
    [598_000, "09:58"],
    [597_600, "09:58"],
    [600_000, "10:00"],
    [61_000, "01:01"],
    [400, "00:00"],
    [-5_000, "00:00"],
    [6_000_000, "100:00"],
  ])("%d ms show as %s", (ms, want) => {
    expect(countdownText(ms)).toBe(want);
  });
});

describe("snapshot records", () => {
  it("keeps valid records of shown platforms in the server's order and drops the rest", () => {
    const raw = [
      null,
      "twitch:ana",
      [1, 2],
      { platform: "twitch" },
      { platform: "twitch", slug: 7 },
      { platform: "twitch", slug: "" },
      { platform: "myspace", slug: "x" },
      { platform: "__proto__", slug: "x" },
      { platform: "youtube", slug: "yt", viewers: 12 },
      { platform: "kick", slug: "k", viewers: "12" },
      { platform: "twitch", slug: "tw", viewers: Infinity, displayName: { html: "<b>" }, title: 5 },
    ];
    const out = cleanChannels(raw, ALL);
    expect(out.map(channelKey)).toEqual(["youtube:yt", "kick:k", "twitch:tw"]);
    expect(out.map((c) => c.viewers)).toEqual([12, 0, 0]);
    expect(out[2].displayName).toBeUndefined();
    expect(out[2].title).toBeUndefined();
    expect(cleanChannels(raw, ["youtube"]).map(channelKey)).toEqual(["youtube:yt"]);
    expect(cleanChannels({ length: 2 }, ALL)).toEqual([]);
  });

  it("keeps the first of duplicate keys and of native slugs that name one live view", () => {
    const raw = [
      { key: "k1", platform: "youtube", slug: "a", title: "first" },
      { key: "k1", platform: "youtube", slug: "b", title: "second" },
      { platform: "twitch", slug: "Ana" },
      { platform: "twitch", slug: "ana" },
      { platform: "twitch", slug: "a.b" },
      { platform: "twitch", slug: "a_b" },
      { platform: "kick", slug: "ana" },
      { platform: "kick", slug: "Ana" },
    ];
    expect(cleanChannels(raw, ALL).map((c) => `${c.platform}:${c.slug}:${c.title ?? ""}`)).toEqual([
      "youtube:a:first",
      "twitch:Ana:",
      "twitch:a.b:",
      "kick:ana:",
      "kick:Ana:",
    ]);
  });

  it.each([
    ["https://www.youtube.com/embed/x", "https://www.youtube.com/embed/x"],
    ["http://player.example/x?y=1", "http://player.example/x?y=1"],
    ["/index.html", undefined],
    ["embed/x", undefined],
    ["//evil.example/x", undefined],
    ["javascript:alert(1)", undefined],
    ["JAVASCRIPT:alert(1)", undefined],
    ["data:text/html,<script>1</script>", undefined],
    ["file:///etc/passwd", undefined],
    [42, undefined],
  ])("embed address %j stays %j", (embedUrl, want) => {
    const [ch] = cleanChannels([{ platform: "youtube", slug: "a", embedUrl }], ALL);
    expect(ch.embedUrl).toBe(want);
  });

  it.each([
    [{ platform: "twitch", slug: "ana", channelUrl: "https://www.twitch.tv/ana_x" }, "https://www.twitch.tv/ana_x"],
    [{ platform: "twitch", slug: "ana", channelUrl: "javascript:alert(1)" }, "https://www.twitch.tv/ana"],
    [{ platform: "twitch", slug: "ana", channelUrl: "/x" }, "https://www.twitch.tv/ana"],
    [{ platform: "youtube", slug: "UCabcdefghijklmnopqrstuv" }, "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv"],
    [{ platform: "youtube", slug: "handle" }, "https://www.youtube.com/@handle"],
  ])("channel page of %j is %s", (rec, want) => {
    expect(channelUrlOf(cleanChannels([rec], ALL)[0])).toBe(want);
  });
});

describe("records kept from the previous snapshot", () => {
  const rec = (extra: Record<string, unknown> = {}) => ({
    platform: "youtube",
    slug: "ana",
    viewers: 5,
    avatar: "https://img.example/a.png",
    embedUrl: "javascript:alert(1)",
    ...extra,
  });
  it.each([
    ["the same values in new objects", rec(), true],
    ["another viewer count", rec({ viewers: 6 }), false],
    ["another title", rec({ title: "x" }), false],
    ["another picture", rec({ avatar: "https://img.example/b.png" }), false],
    ["a field the page does not show", rec({ category: "IRL" }), true],
  ])("%s: kept %s", (_, next, kept) => {
    const first = readChannels([rec()], ["youtube"]);
    const [again] = readChannels([JSON.parse(JSON.stringify(next))], ["youtube"], first.byKey).list;
    expect(again === first.list[0]).toBe(kept);
    expect(again.embedUrl).toBeUndefined();
    expect(again.key).toBe("youtube:ana");
  });
});

describe("orders", () => {
  it("places a list in the same order of keys like the first time, with the new records", () => {
    const first = placeByKey([tw("zoe"), tw("bia"), tw("ana")]);
    const next = [tw("zoe"), tw("bia", { viewers: 3 }), tw("ana")];
    const again = placeByKey(next, first);
    expect(again.map((p) => [p.key, p.order, p.ch])).toEqual([
      ["twitch:ana", 2, next[2]],
      ["twitch:bia", 1, next[1]],
      ["twitch:zoe", 0, next[0]],
    ]);
    const moved = placeByKey([tw("bia"), tw("zoe"), tw("ana")], first);
    expect(moved.map((p) => [p.key, p.order])).toEqual([
      ["twitch:ana", 2],
      ["twitch:bia", 0],
      ["twitch:zoe", 1],
    ]);
    expect(placeByKey([tw("ana"), tw("bia")], first).map((p) => p.key)).toEqual(["twitch:ana", "twitch:bia"]);
  });

  it("places cards by key and keeps the server index as their order", () => {
    const list = [tw("zoe"), { platform: "youtube", slug: "ana", key: "youtube:ana" } as Channel, tw("bia")];
    expect(placeByKey(list).map((p) => [p.key, p.order])).toEqual([
      ["twitch:bia", 2],
      ["twitch:zoe", 0],
      ["youtube:ana", 1],
    ]);
  });
});

describe("live-view names", () => {
  it.each([
    ["Some-Channel_9", "some-channel_9"],
    ["a.b c", "a_b_c"],
    ["", ""],
    ["café", "caf_"],
  ])("%j is %j", (slug, want) => {
    expect(liveViewName(slug)).toBe(want);
  });
});
