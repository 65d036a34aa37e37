// Page flow: the update banner, driven by a host whose updater announces a newer version.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until } from "../harness.mjs";
import { authShown, h, member, shellShown } from "../kit.mjs";

// Runs in the page before its scripts: the updater answers the check as `window.__check` says and holds
// every download until the flow ends it; other commands succeed.
const updaterHost = () => {
  window.__downloads = [];
  window.__check = () => ({ rid: 3, version: "1.0.9", currentVersion: "1.0.8", date: null, body: "notas", rawJson: {} });
  window.__hostReply = (command, args) => {
    if (command === "plugin:updater|check") return window.__check();
    if (command === "plugin:updater|download_and_install")
      return new Promise((resolve, reject) => window.__downloads.push({ channel: args.channel, resolve, reject }));
    return null;
  };
};

const downloadStarted = (page) =>
  until(() => page.evaluate(() => window.__downloads.length === 1), { what: "the download asked for" });
const send = (page, ...events) =>
  page.evaluate((evs) => {
    for (const e of evs) window.__hostEmit(window.__downloads[0].channel, e);
  }, events);
const banner = (page) => page.locator(".update-banner");
const commands = (page) => page.evaluate(() => window.__hostCalls.map((c) => c.command));

describe("updater", () => {
  it("installs an announced version at once: half the bar at 50%, then ready, and restarts on request", async () => {
    const { page, context, logs } = await h.open({ host: true, init: [updaterHost] });
    await authShown(page);
    await downloadStarted(page);
    await send(page, { event: "Started", data: { contentLength: 3072 } }, { event: "Progress", data: { chunkLength: 1536 } });
    await until(async () => (await banner(page).textContent()) === "Baixando a versão 1.0.9…50%", { what: "50% shown" });
    // The fill grows with a short transition: wait until it has reached half of its track.
    await until(
      async () => {
        const track = await page.locator(".update-banner .bar").boundingBox();
        const fill = await page.locator(".update-banner .bar-fill").boundingBox();
        return track.width > 0 && Math.abs(fill.width - track.width / 2) <= 1 && fill.x === track.x;
      },
      { what: "a half-filled bar" },
    );
    // A strip across the top of the window, above the sign-in screen.
    const strip = await banner(page).boundingBox();
    const card = await page.locator(".auth-card").boundingBox();
    assert.equal(strip.y, 0);
    assert.ok(strip.y + strip.height <= card.y);

    await send(page, { event: "Finished" });
    await page.evaluate(() => window.__downloads[0].resolve(null));
    await until(async () => (await banner(page).getAttribute("class")) === "update-banner is-ready", { what: "ready" });
    assert.equal(await banner(page).textContent(), "Versão 1.0.9 instalada. Reiniciar para aplicar");
    await page.click(".update-banner button.btn-primary");
    await until(async () => (await commands(page)).includes("plugin:process|restart"), { what: "the restart" });
    const calls = await page.evaluate(() => window.__hostCalls.filter((c) => c.command.startsWith("plugin:")));
    assert.deepEqual(
      calls.map((c) => [c.command, c.args.rid]),
      [
        ["plugin:updater|check", undefined],
        ["plugin:updater|download_and_install", 3],
        ["plugin:process|restart", undefined],
      ],
    );
    assert.ok(!logs.some((l) => l.startsWith("[updater]")));
    await context.close();
  });

  it("above the signed-in shell, a refused download shows the updater's text", async () => {
    const m = member();
    const { page, context } = await h.open({ token: m.token(), host: true, init: [updaterHost] });
    await shellShown(page);
    await downloadStarted(page);
    await page.evaluate(() => window.__downloads[0].reject("Download request failed with status: 404"));
    const note = page.locator(".update-banner > .muted.small");
    await note.waitFor({ timeout: 10_000 });
    assert.equal(await note.textContent(), "Não foi possível atualizar: Download request failed with status: 404");
    const strip = await banner(page).boundingBox();
    const bar = await page.locator("header.topbar").boundingBox();
    assert.ok(strip.y + strip.height <= bar.y);
    await context.close();
  });

  it("a failed check writes one console line and shows nothing", async () => {
    const failing = () => {
      window.__check = () => Promise.reject("error sending request: connection refused");
    };
    const { page, context, logs } = await h.open({ host: true, init: [updaterHost, failing] });
    await authShown(page);
    await until(() => logs.some((l) => l.startsWith("[updater]")), { what: "the console line" });
    assert.deepEqual(
      logs.filter((l) => l.startsWith("[updater]")),
      ["[updater] check falhou (silenciado): error sending request: connection refused"],
    );
    assert.equal(await banner(page).count(), 0);
    assert.ok(!(await commands(page)).includes("plugin:updater|download_and_install"));
    await context.close();
  });
});
