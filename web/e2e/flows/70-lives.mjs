// Page flow: the Lives page, its embedded players and, in a build without a flavor, the host's live views.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { authShown, h, member, shellShown } from "../kit.mjs";
import { liveSnapshot, twitchChannel, youtubeChannel } from "../../../tests/fake-backend/lives.mjs";

// Players and pictures never reach the network: their hosts answer with a stub page or a 1 x 1 picture.
const STUB_PAGE = "<!doctype html><title>player stub</title><body style='margin:0;background:#1d2b3a'></body>";
const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
const MEDIA_HOSTS = /^https:\/\/(www\.youtube\.com|player\.twitch\.tv|static-cdn\.jtvnw\.net|yt3\.ggpht\.com|i\.ytimg\.com)\//;
const stubMedia = (context) =>
  context.route(MEDIA_HOSTS, (route) =>
    route.request().resourceType() === "image"
      ? route.fulfill({ status: 200, contentType: "image/png", body: PIXEL })
      : route.fulfill({ status: 200, contentType: "text/html", body: STUB_PAGE }),
  );

const hostCalls = (page) => page.evaluate(() => window.__hostCalls);
const liveViewCalls = async (page) => (await hostCalls(page)).filter((c) => /live_view/.test(c.command));
const HIDDEN = { x: 0, y: 0, w: 1, h: 1 };

/** The rectangles the host should draw: each opened card's player box, clipped under the top bar and to the window. */
const clippedBoxes = (page) =>
  page.evaluate(() => {
    const top = Math.max(0, document.querySelector("header").getBoundingClientRect().bottom);
    const out = {};
    for (const card of document.querySelectorAll(".mv-card:not(.queued)")) {
      const slug = new URL(card.querySelector(".mv-name").href).pathname.slice(1);
      const b = card.querySelector(".mv-native").getBoundingClientRect();
      const t = Math.max(b.top, top);
      const bottom = Math.min(b.bottom, innerHeight);
      const l = Math.max(b.left, 0);
      const r = Math.min(b.right, innerWidth);
      out[slug] =
        b.width < 2 || b.height < 2 || bottom - t < 2 || r - l < 2
          ? { x: 0, y: 0, w: 1, h: 1 }
          : { x: Math.round(l), y: Math.round(t), w: Math.round(r - l), h: Math.round(bottom - t) };
    }
    return Object.fromEntries(Object.entries(out).sort(([a], [b]) => a.localeCompare(b)));
  });

/** The last rectangles sent, by slug in slug order. */
const lastRects = async (page) => {
  const sent = (await hostCalls(page)).filter((c) => c.command === "set_live_view_rects");
  const last = sent.at(-1)?.args.rects ?? [];
  return Object.fromEntries(last.map(({ slug, x, y, w, h }) => [slug, { x, y, w, h }]).sort(([a], [b]) => a.localeCompare(b)));
};

describe("lives", () => {
  it("the YouTube build plays embedded players only, muted, and closes live views when the session ends", async () => {
    const m = member();
    const token = m.token();
    h.control.setLive(
      liveSnapshot([
        youtubeChannel("bia", { viewers: 1234 }),
        "not a record",
        youtubeChannel("ana"),
        twitchChannel("tw1"),
        { platform: "youtube", slug: 5 },
        youtubeChannel("eve", { embedUrl: "/index.html", channelUrl: "javascript:alert(1)" }),
        youtubeChannel("ana", { title: "a second record of one key" }),
      ]),
    );
    const { page, context } = await h.open({ token, host: true, setup: stubMedia });
    await shellShown(page);
    const frames = page.locator(".mv-grid iframe");
    await until(async () => (await frames.count()) === 2, { what: "two players" });
    const srcs = await frames.evaluateAll((fs) => fs.map((f) => f.src));
    assert.deepEqual(srcs, ["https://www.youtube.com/embed/live-ana?autoplay=1&mute=1", "https://www.youtube.com/embed/live-bia?autoplay=1&mute=1"]);
    assert.deepEqual(await page.locator(".mv-name").allTextContents(), ["ana ", "bia ", "eve "]);
    assert.equal(await page.locator(".mv-name").nth(2).getAttribute("href"), "https://www.youtube.com/@eve");
    assert.equal(await page.locator(".mv-native").count(), 0);
    assert.equal(await page.locator(".count-pill").textContent(), "3");
    assert.equal(await page.locator(".mv-viewers").nth(1).textContent(), " 1.234");
    // The player frames hold the stub page, not a copy of the program.
    await until(() => page.frames().filter((f) => f.url().endsWith("mute=1")).length === 2, { what: "the frames loaded" });

    await page.evaluate(() => document.querySelectorAll(".mv-grid iframe").forEach((f) => (f.dataset.old = "1")));
    await page.getByRole("button", { name: "Sem som" }).click();
    await until(
      async () => (await frames.evaluateAll((fs) => fs.every((f) => !f.dataset.old && f.src.endsWith("&mute=0")))) && (await frames.count()) === 2,
      { what: "new players with sound" },
    );
    await page.getByRole("button", { name: "Na tela" }).click();
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "lives-youtube-1100x720.png") });
    // No live view in this build: only the closes of what an earlier page may have left, when the page starts
    // and when its grid starts.
    assert.deepEqual((await liveViewCalls(page)).map((c) => c.command), ["close_all_live_views", "close_all_live_views"]);

    // The backend forgets the member: the reloaded page signs out, and the Lives page leaves no view behind.
    h.control.revoke(token);
    await page.reload();
    await authShown(page);
    // Closes only: when the new page starts (views left by the old one), when its grid starts, if its script
    // arrived before the session ended, and when the session ends.
    const after = (await liveViewCalls(page)).map((c) => c.command);
    assert.ok(after.length >= 1 && after.every((c) => c === "close_all_live_views"), after.join());
    await context.close();
  });

  it("a page that starts on the sign-in screen still closes the live views an earlier page left", async () => {
    const m = member();
    // A stored token the backend no longer accepts: the sign-in screen shows, and the Lives page never mounts.
    const token = h.control.tokenFor(m.email, { claims: { exp: 1000 } });
    h.control.revoke(token);
    const { page, context } = await h.open({ build: "none", token, host: true });
    await authShown(page);
    await until(async () => (await liveViewCalls(page)).length > 0, { what: "a live-view command" });
    assert.deepEqual(await liveViewCalls(page), [{ command: "close_all_live_views", args: {} }]);
    assert.equal(await page.locator(".mv-grid").count(), 0);
    await context.close();
  });

  it("a build without a flavor opens four live views of six, retries a refused one and keeps views through a tab switch", async () => {
    const m = member();
    const six = ["t1", "t2", "t3", "t4", "t5", "t6"].map((s) => twitchChannel(s));
    h.control.setLive(liveSnapshot(six));
    // The host refuses the first opening of t1.
    const refuseFirst = () => {
      let refused = false;
      window.__hostReply = (command, args) => {
        if (command !== "open_live_view" || args.slug !== "t1" || refused) return null;
        refused = true;
        return Promise.reject("url fora da twitch.tv");
      };
    };
    // The member has put the setup guides off, so the grid starts right under the tiles.
    const laterAll = () => localStorage.setItem("vn_setup_later", JSON.stringify({ kick: true, twitch: true, youtube: true }));
    const { page, context } = await h.open({ build: "none", token: m.token(), host: true, init: [refuseFirst, laterAll], setup: stubMedia, height: 640 });
    await shellShown(page);
    const opened = async () => (await liveViewCalls(page)).filter((c) => c.command === "open_live_view");
    await until(async () => (await opened()).length === 4, { what: "four live views" });
    assert.deepEqual(
      (await opened()).map((c) => c.args),
      ["t1", "t2", "t3", "t4"].map((s) => ({ slug: s, url: `https://www.twitch.tv/${s}`, muted: true })),
    );
    assert.equal((await liveViewCalls(page))[0].command, "close_all_live_views");
    assert.deepEqual(await page.locator(".mv-card.queued .mv-name").allTextContents(), ["t5 ", "t6 "]);
    // Without a flavor every platform shows, so each card names its platform.
    assert.equal(await page.locator(".mv-card.queued .mv-state").first().textContent(), " na fila Twitch");
    assert.match(await page.locator(".ov-rotation").textContent(), /^⟳ rodízio 4 de 6 · troca em (10:00|09:5\d)$/);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "lives-none-hidden-1100x640.png") });
    // Hidden mode: every view at the hidden rectangle.
    await until(async () => Object.keys(await lastRects(page)).length === 3, { what: "rectangles of the three opened views" });
    assert.deepEqual(await lastRects(page), { t2: HIDDEN, t3: HIDDEN, t4: HIDDEN });

    // t4 goes off the air: its slot goes to t5, and t1, refused before, is opened again.
    h.control.setLive(liveSnapshot(six.filter((c) => c.slug !== "t4")));
    // The page makes the three calls in turn: on a loaded machine the first can be seen before the others.
    const change = async () =>
      (await liveViewCalls(page)).filter((c) => c.command === "close_live_view" || c.command === "open_live_view").slice(4);
    await until(async () => (await change()).length >= 3, { what: "t4 closed, t1 and t5 opened" });
    assert.deepEqual(
      (await change()).map((c) => `${c.command} ${c.args.slug}`),
      ["close_live_view t4", "open_live_view t1", "open_live_view t5"],
    );

    await page.getByRole("button", { name: "Na tela" }).click();
    await page.getByRole("button", { name: "2", exact: true }).click();
    const atBoxes = async () => {
      const [sent, want] = [await lastRects(page), await clippedBoxes(page)];
      return Object.keys(sent).length === 4 && JSON.stringify(sent) === JSON.stringify(want) && sent;
    };
    const full = await until(async () => {
      const sent = await atBoxes();
      return sent && Object.values(sent).filter((r) => r.w > 1).length >= 2 && sent;
    }, { what: "the views at their boxes" });
    assert.deepEqual(Object.keys(full).sort(), ["t1", "t2", "t3", "t5"]);
    const fullHeight = await page.evaluate(() => Math.round(document.querySelector(".mv-native").getBoundingClientRect().height));
    const barBottom = await page.evaluate(() => document.querySelector("header").getBoundingClientRect().bottom);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "lives-none-on-screen-1100x640.png") });

    // Scrolled, the first row slips under the top bar and the views follow, clipped.
    await page.evaluate((bar) => window.scrollBy(0, document.querySelector(".mv-native").getBoundingClientRect().top - bar + 100), barBottom);
    await until(
      async () => {
        const sent = await atBoxes();
        return sent && Object.values(sent).some((r) => r.y === barBottom && r.h > 1 && r.h < fullHeight);
      },
      { what: "rectangles clipped under the top bar" },
    );

    // Another tab hides the page: the views go to the hidden rectangle and none is closed.
    const closesBefore = (await liveViewCalls(page)).filter((c) => c.command.startsWith("close")).length;
    await page.locator(".topnav button").nth(2).click();
    await until(async () => Object.values(await lastRects(page)).every((r) => JSON.stringify(r) === JSON.stringify(HIDDEN)), {
      what: "hidden rectangles on another tab",
    });
    await page.locator(".topnav button").nth(0).click();
    await until(async () => {
      const sent = await atBoxes();
      return sent && Object.values(sent).some((r) => r.w > 1);
    }, { what: "views back on the Lives tab" });
    assert.equal((await liveViewCalls(page)).filter((c) => c.command.startsWith("close")).length, closesBefore);
    await context.close();
  });
});
