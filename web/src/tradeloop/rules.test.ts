import { describe, expect, it } from "vitest";
import {
  channelLinks,
  countNeedsMyAction,
  needsMyAction,
  normaliseBoard,
  normalisePartners,
  normaliseProfile,
  partnerChannelUrl,
  stepDown,
  swapStep,
  trustClass,
  trustWidth,
  typedQuantity,
  type Swap,
} from "./rules";
import type { SwapsState } from "../streams/streamData";

describe("swaps waiting for the member", () => {
  it.each<[string, string, boolean | undefined, boolean]>([
    ["pending", "target", undefined, true],
    ["pending", "requester", undefined, false],
    ["accepted", "requester", false, true],
    ["accepted", "target", undefined, true],
    ["accepted", "target", true, false],
    ["accepted", "requester", true, false],
    ["completed", "target", false, false],
    ["declined", "target", false, false],
    ["cancelled", "requester", false, false],
    ["disputed", "target", false, false],
  ])("%s as %s, confirmed %s: %s", (status, role, iConfirmed, want) => {
    expect(needsMyAction({ status, role, iConfirmed } as Swap)).toBe(want);
  });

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
    ["records without an id or with an unknown status or role", [{ status: "pending", role: "target" }, { id: 2, status: "new", role: "target" }, { id: 3, status: "pending", role: "x" }], 0],
  ])("%s", (_, active, want) => {
    expect(countNeedsMyAction({ active, history: [], disputes: [] } as unknown as SwapsState)).toBe(want);
  });

  it("never counts history or disputes, and survives a state without lists", () => {
    const waiting = { id: 1, status: "pending", role: "target" };
    const disputed = { id: 2, status: "disputed", role: "target" };
    expect(countNeedsMyAction({ active: [], history: [waiting], disputes: [disputed, waiting] } as unknown as SwapsState)).toBe(0);
    for (const bad of [null, {}, { active: "x" }, { active: { 0: waiting } }]) {
      expect(countNeedsMyAction(bad as unknown as SwapsState)).toBe(0);
    }
  });
});

describe("what a swap row says and offers", () => {
  const actions = (s: Partial<Swap>) => swapStep(s as Swap).actions.map((a) => `${a.action}:${a.label}`);
  it.each<[Partial<Swap>, string, string, boolean, string[]]>([
    [{ status: "pending", role: "target" }, "swap.next.answer", "you", false, ["accept:swap.accept", "decline:swap.decline"]],
    [{ status: "pending", role: "requester" }, "swap.next.waitAnswer", "wait", false, ["cancel:swap.cancelRequest"]],
    [
      { status: "accepted", role: "requester", iConfirmed: false },
      "swap.next.give",
      "you",
      true,
      ["confirm:swap.confirm", "cancel:swap.cancel", "dispute:swap.dispute"],
    ],
    [{ status: "accepted", role: "target", iConfirmed: true }, "swap.next.waitConfirm", "wait", false, ["cancel:swap.cancel", "dispute:swap.dispute"]],
    [{ status: "completed", role: "target" }, "swap.next.completed", "done", false, []],
    [{ status: "declined", role: "requester" }, "swap.status.declined", "bad", false, []],
    [{ status: "cancelled", role: "target" }, "swap.status.cancelled", "bad", false, []],
    [{ status: "disputed", role: "target" }, "swap.status.disputed", "bad", false, []],
  ])("%o", (s, text, tone, openChannel, want) => {
    const step = swapStep(s as Swap);
    expect([step.text, step.tone, step.openChannel]).toEqual([text, tone, openChannel]);
    expect(actions(s)).toEqual(want);
  });
});

describe("channel addresses", () => {
  it.each<[string | null | undefined, string | null | undefined, string | null]>([
    ["youtube", "ana", "https://www.youtube.com/@ana"],
    ["twitch", "ana", "https://www.twitch.tv/ana"],
    [undefined, "ana", "https://kick.com/ana"],
    ["", "ana", "https://kick.com/ana"],
    ["youtube", "", null],
    ["youtube", undefined, null],
    ["myspace", "ana", null],
    ["constructor", "ana", null],
  ])("partnerChannelUrl(%s, %s)", (platform, slug, want) => {
    expect(partnerChannelUrl(platform, slug)).toBe(want);
  });

  it.each<[string, { channels: { platform: string; slug: string }[]; slug: string; platform: string | null }, string[]]>([
    ["the list, shown platforms only", { channels: [{ platform: "kick", slug: "k" }, { platform: "youtube", slug: "y" }], slug: "s", platform: "youtube" }, ["https://www.youtube.com/@y"]],
    ["the single channel when the list is empty", { channels: [], slug: "s", platform: "youtube" }, ["https://www.youtube.com/@s"]],
    ["a single channel without platform is Kick, which this build drops", { channels: [], slug: "s", platform: null }, []],
    ["nothing without a slug", { channels: [], slug: "", platform: "youtube" }, []],
    ["an unknown platform", { channels: [{ platform: "zz", slug: "z" }], slug: "", platform: null }, []],
  ])("%s", (_, partner, want) => {
    expect(channelLinks(partner).map((c) => c.url)).toEqual(want);
  });
});

describe("numbers", () => {
  it.each<[number, string, number]>([
    [80, "trust-ok", 80],
    [79, "trust-warn", 79],
    [50, "trust-warn", 50],
    [49, "trust-danger", 49],
    [100, "trust-ok", 100],
    [250, "trust-ok", 100],
    [-20, "trust-danger", 0],
  ])("trust %d", (v, cls, width) => {
    expect([trustClass(v), trustWidth(v)]).toEqual([cls, width]);
  });

  it.each<[string, number]>([
    ["", 1],
    ["   ", 1],
    ["abc", 1],
    ["0", 1],
    ["-4", 1],
    ["1", 1],
    ["7", 7],
    ["2.5", 2.5],
    ["1e3", 1000],
  ])("typed %j gives %d", (raw, want) => {
    expect(typedQuantity(raw)).toBe(want);
  });

  it("minus stops at 1", () => {
    expect([stepDown(5), stepDown(2), stepDown(1), stepDown(1.5)]).toEqual([4, 1, 1, 1]);
  });
});

describe("records from the backend", () => {
  it("keeps what a swaps message validly says and drops the rest", () => {
    const board = normaliseBoard({
      active: [
        { id: "a", status: "pending", role: "target", quantity: 3, message: "oi", other: { name: "Bia", avatar: "https://x/a.png", platform: "youtube", slug: "bia" } },
        { id: "b", status: "accepted", role: "requester" },
        { id: "c", status: "accepted", role: "requester", iConfirmed: "yes", quantity: "9", message: { x: 1 }, other: { name: ["x"], avatar: "javascript:alert(1)", slug: 5 } },
        { id: { x: 1 }, status: "pending", role: "target" },
        "junk",
      ],
      history: "not a list",
      disputes: null,
    } as unknown as SwapsState);
    expect(board.history).toEqual([]);
    expect(board.disputes).toEqual([]);
    expect(board.active.map((s) => s.id)).toEqual(["a", "b", "c"]);
    expect(board.active[0].other).toEqual({ name: "Bia", avatar: "https://x/a.png", platform: "youtube", slug: "bia" });
    expect(board.active[1]).toMatchObject({ quantity: 0, message: "", iConfirmed: false, other: { name: "", avatar: null, platform: null, slug: "" } });
    expect(board.active[2]).toMatchObject({ quantity: 0, message: "", iConfirmed: false, other: { name: "", avatar: null, slug: "" } });
  });

  it("keeps partners with an id and gives missing counts as 0", () => {
    const list = normalisePartners([
      { userId: 7, name: "Caio", avatar: "data:image/png;base64,xx", channels: "x", quantity: 2, trust: 64, completed: 3, autoAccept: true },
      { userId: "u8", channels: [{ platform: "youtube", slug: "d" }, { platform: "youtube" }, null], trust: "100", autoAccept: "yes" },
      { name: "no id" },
      null,
    ]);
    expect(list).toEqual([
      { userId: 7, name: "Caio", avatar: null, channels: [], slug: "", platform: null, quantity: 2, message: "", trust: 64, completed: 3, autoAccept: true },
      { userId: "u8", name: "", avatar: null, channels: [{ platform: "youtube", slug: "d" }], slug: "", platform: null, quantity: 0, message: "", trust: 0, completed: 0, autoAccept: false },
    ]);
    expect(normalisePartners({ 0: {} })).toEqual([]);
  });

  it.each<[unknown, object]>([
    [{}, { available: false, quantity: 1, autoAccept: false, message: "" }],
    [null, { available: false, quantity: 1, autoAccept: false, message: "" }],
    [{ available: true, message: "oi" }, { available: true, quantity: 1, autoAccept: false, message: "oi" }],
    [{ available: "yes", quantity: "3", autoAccept: 1, message: 5, extra: "kept" }, { available: false, quantity: 1, autoAccept: false, message: "", extra: "kept" }],
    [{ quantity: 0 }, { available: false, quantity: 1, autoAccept: false, message: "" }],
    [{ quantity: 4, autoAccept: true }, { available: false, quantity: 4, autoAccept: true, message: "" }],
  ])("profile reply %j over the defaults", (reply, want) => {
    expect(normaliseProfile(reply)).toEqual(want);
  });
});
