import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { LiveViewSet } from "./liveViews";

const URL_OF = (slug: string) => `https://www.twitch.tv/${slug}`;
const target = (...slugs: string[]) => new Map(slugs.map((s) => [s, URL_OF(s)]));

let host: FakeHost;
let sets: LiveViewSet[];
const started = (muted = true) => {
  const s = new LiveViewSet(muted);
  s.start();
  sets.push(s);
  return s;
};

beforeEach(() => {
  host = installFakeHost();
  sets = [];
});
afterEach(() => {
  for (const s of sets) s.end();
  host.remove();
});

describe("live views", () => {
  it("closes what an earlier page left before the first open, and opens each slug once with its address", () => {
    const s = started();
    s.sync(target("ana", "bia"));
    s.sync(target("ana", "bia"));
    expect(host.calls).toEqual([
      { command: "close_all_live_views", args: {} },
      { command: "open_live_view", args: { slug: "ana", url: URL_OF("ana"), muted: true } },
      { command: "open_live_view", args: { slug: "bia", url: URL_OF("bia"), muted: true } },
    ]);
  });

  it("closes slugs that leave and keeps a slug whose address changed", () => {
    const s = started();
    s.sync(target("ana", "bia"));
    host.take();
    expect(s.sync(new Map([["ana", "https://www.twitch.tv/other"]]))).toEqual(["bia"]);
    expect(host.take()).toEqual(["close_live_view bia"]);
  });

  it("forgets a refused open and opens it again at the next change", async () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana"));
    await host.answer("open_live_view", { fail: "url fora da twitch.tv" });
    expect(s.slugs()).toEqual([]);
    host.take();
    s.sync(target("ana", "bia"));
    expect(host.take()).toEqual(["open_live_view ana", "open_live_view bia"]);
  });

  it("a late failure does not forget a newer open of the same slug", async () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana"));
    s.sync(target());
    s.sync(target("ana"));
    await host.answer("open_live_view", { slug: "ana", fail: "janela principal não existe" });
    expect(s.slugs()).toEqual(["ana"]);
    await host.answer("open_live_view", { slug: "ana" });
    host.take();
    s.sync(target("ana"));
    expect(host.take()).toEqual([]);
  });

  it("closes a view whose open succeeds after its slug was closed", async () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana"));
    s.sync(target());
    host.take();
    await host.answer("open_live_view", { slug: "ana" });
    expect(host.take()).toEqual(["close_live_view ana"]);
  });

  it("closes a view whose open succeeds after the page went away", async () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana"));
    s.end();
    expect(host.take()).toEqual(["close_all_live_views", "open_live_view ana", "close_all_live_views"]);
    await host.answer("open_live_view", { slug: "ana" });
    expect(host.take()).toEqual(["close_live_view ana"]);
  });

  it("leaves a late view alone when a newer page wants the same slug", async () => {
    const old = started();
    host.hold("open_live_view");
    old.sync(target("ana"));
    old.end();
    const fresh = started();
    fresh.sync(target("ana"));
    host.take();
    await host.answer("open_live_view", { slug: "ana" });
    expect(host.take()).toEqual([]);
  });

  it("a failure of an open that is no longer wanted changes nothing", async () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana"));
    s.sync(target());
    host.take();
    await host.answer("open_live_view", { slug: "ana", fail: "x" });
    expect(host.take()).toEqual([]);
    expect(s.slugs()).toEqual([]);
  });

  it("a mute change during a pending open reaches the view once it exists", async () => {
    const s = started(true);
    host.hold("open_live_view");
    s.sync(target("ana", "bia"));
    s.setMuted(false);
    host.take();
    await host.answer("open_live_view", { slug: "ana" });
    expect(host.calls).toEqual([{ command: "live_view_set_muted", args: { slug: "ana", muted: false } }]);
    host.take();
    s.setMuted(true);
    host.take();
    // Back to the state it was opened with: nothing more to send.
    await host.answer("open_live_view", { slug: "bia" });
    expect(host.take()).toEqual([]);
  });

  it("mutes and reloads every opened view, pending ones included", () => {
    const s = started();
    host.hold("open_live_view");
    s.sync(target("ana", "bia"));
    host.take();
    s.setMuted(false);
    s.reload();
    expect(host.calls.map((c) => [c.command, c.args])).toEqual([
      ["live_view_set_muted", { slug: "ana", muted: false }],
      ["live_view_set_muted", { slug: "bia", muted: false }],
      ["reload_live_view", { slug: "ana" }],
      ["reload_live_view", { slug: "bia" }],
    ]);
  });

  it("failures of the other commands leave the record as if they had succeeded", () => {
    const s = started();
    s.sync(target("ana"));
    host.refuse("close_live_view", "webview não existe");
    host.refuse("live_view_set_muted", "webview não existe");
    s.setMuted(false);
    expect(s.sync(target())).toEqual(["ana"]);
    expect(s.slugs()).toEqual([]);
  });
});
