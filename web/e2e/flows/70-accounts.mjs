// Page flow: linking platform accounts through the sign-in window, the setup guide and the channel claim.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { byToken, h, member, shellShown } from "../kit.mjs";

const windows = (page) => page.evaluate(() => window.__hostWindows.map((w) => ({ ...w })));
const hostCalls = (page, command) =>
  page.evaluate((c) => window.__hostCalls.filter((x) => x.command === c).map((x) => x.args), command);
const cardTitles = (page) => page.locator(".setup h2").allTextContents();
const stepStates = (page) =>
  page.locator(".setup > ol.steps > li").evaluateAll((els) => els.map((e) => e.className.replace("step is-", "")));

/** Does what the member does in the sign-in window: opens its address and finishes the stand-in's login. */
async function finishSignIn(context, url) {
  const tab = await context.newPage();
  await tab.goto(url);
  await tab.click("#finish");
  await tab.locator("#done").waitFor();
  await tab.close();
}

describe("platform accounts", () => {
  it("connects through the sign-in window, which closes 8 s after the result", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token, host: true });
    await shellShown(page);
    await page.locator(".setup").waitFor();
    assert.deepEqual(await cardTitles(page), ["Configure sua conta YouTube"]);
    assert.deepEqual(await stepStates(page), ["active", "todo"]);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "accounts-setup-1100x720.png") });

    // A double click leaves one window, and the wait still ends when it goes.
    await page.getByRole("button", { name: "Conectar com a YouTube" }).dblclick();
    await page.locator(".waiting-line").waitFor();
    await until(async () => (await hostCalls(page, "plugin:webview|create_webview_window")).length === 2, { what: "two openings" });
    const [win] = (await windows(page)).filter((w) => w.label !== "main");
    assert.equal((await windows(page)).length, 2);
    assert.deepEqual({ ...win, url: undefined }, {
      label: "youtube-oauth",
      url: undefined,
      title: "Entrar com YouTube",
      width: 520,
      height: 760,
      resizable: true,
      focus: true,
    });
    assert.ok(win.url.startsWith(h.backend.url + "/oauth/start?flow="), win.url);
    await page.evaluate(() => window.__hostCloseWindow("youtube-oauth"));
    await page.locator(".waiting-line").waitFor({ state: "detached" });

    // Replacing the first window closed it; the member closed the second.
    assert.deepEqual(await hostCalls(page, "plugin:window|close"), [{ label: "youtube-oauth" }]);

    await page.getByRole("button", { name: "Conectar com a YouTube" }).click();
    await page.locator(".waiting-line").waitFor();
    const url = await until(async () => (await windows(page)).find((w) => w.label === "youtube-oauth")?.url, { what: "the window" });
    await finishSignIn(context, url);
    // The next poll (1.5 s while waiting) sees the link: the guide goes; the window stays for 8 s.
    await page.locator(".setup").waitFor({ state: "detached", timeout: 10_000 });
    const doneAt = Date.now();
    assert.equal((await windows(page)).length, 2);
    await until(async () => (await windows(page)).length === 1, { timeout: 20_000, what: "the window closed" });
    assert.ok(Date.now() - doneAt >= 5_000, "the window closed too early");
    assert.deepEqual(await hostCalls(page, "plugin:window|close"), [{ label: "youtube-oauth" }, { label: "youtube-oauth" }]);
    assert.equal(h.control.accounts.get(m.user.sub, "youtube").connected, true);
    await context.close();
  });

  it("links a channel through the claim flow up to the verification", async () => {
    const m = member();
    h.control.accounts.set(m.user.sub, "youtube", { showcaseMode: "claim", watch: { slug: "eu", connectedAt: 1 }, verifyFails: true });
    const token = m.token();
    const { page, context } = await h.open({ token, host: true });
    await page.locator(".setup").waitFor();
    assert.deepEqual(await stepStates(page), ["done", "active", "todo"]);
    const field = page.getByPlaceholder("youtube.com/@seucanal");
    await field.fill("  youtube.com/@meucanal  ");
    await field.press("Enter");
    const code = await page.locator(".claim-code").textContent();
    const pending = h.control.accounts.get(m.user.sub, "youtube").pending;
    assert.equal(code, pending.code);
    assert.equal(JSON.parse(byToken(token, "POST", "/api/youtube/claim")[0].body).channel, "youtube.com/@meucanal");
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "accounts-claim-1100x720.png") });

    await page.getByRole("button", { name: "Abrir o YouTube Studio" }).click();
    await until(async () => (await windows(page)).some((w) => w.label === "youtube-oauth"), { what: "the studio window" });
    assert.equal(
      (await windows(page)).find((w) => w.label === "youtube-oauth").url,
      `https://studio.youtube.com/channel/${pending.channel.id}/editing/details`,
    );

    await page.getByRole("button", { name: "Verificar e vincular" }).click();
    await page.getByText("código não encontrado na descrição").waitFor();
    h.control.accounts.set(m.user.sub, "youtube", { verifyFails: false });
    await page.getByRole("button", { name: "Verificar e vincular" }).click();
    await page.locator(".setup").waitFor({ state: "detached" });
    const rec = h.control.accounts.get(m.user.sub, "youtube");
    assert.equal(rec.connected, true);
    assert.equal(rec.account.slug, "meucanal");
    await context.close();
  });

  it("shows three cards in order without a flavor; a put-off guide stays off after a reload until the profile asks for it", async () => {
    const m = member();
    const { page, context } = await h.open({ build: "none", token: m.token(), host: true });
    await until(async () => (await cardTitles(page)).length === 3, { what: "three cards" });
    assert.deepEqual(await cardTitles(page), ["Configure sua conta Kick", "Configure sua conta Twitch", "Configure sua conta YouTube"]);
    assert.deepEqual(
      await page.locator(".setup").evaluateAll((els) => els.map((e) => e.className)),
      ["card setup plat-card-kick", "card setup plat-card-twitch", "card setup plat-card-youtube"],
    );
    await page.locator(".plat-card-twitch").getByRole("button", { name: "Fazer depois" }).click();
    assert.deepEqual(await cardTitles(page), ["Configure sua conta Kick", "Configure sua conta YouTube"]);
    await page.reload();
    await until(async () => (await cardTitles(page)).length === 2, { what: "two cards" });
    assert.deepEqual(await cardTitles(page), ["Configure sua conta Kick", "Configure sua conta YouTube"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("vn_setup_later")), '{"twitch":true}');

    // The profile holds one account card per platform, in the same order; the put-off one offers the guide again.
    await page.click(".me-btn");
    await page.locator(".account-card").first().waitFor();
    assert.deepEqual(
      await page.locator(".account-grid > .account-card").evaluateAll((els) => els.map((e) => e.className)),
      ["card account-card plat-card-kick", "card account-card plat-card-twitch", "card account-card plat-card-youtube"],
    );
    const twitch = page.locator(".account-card.plat-card-twitch");
    await twitch.getByText("Nenhum canal vinculado.").waitFor();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await until(() => page.evaluate(() => window.scrollY > 0), { what: "the profile scrolled down" });
    await twitch.getByRole("button", { name: "Vincular agora" }).click();
    assert.equal(await page.locator(".topnav button.on").textContent(), "Lives");
    await until(async () => (await cardTitles(page)).length === 3, { what: "the guide back" });
    assert.deepEqual(await cardTitles(page), ["Configure sua conta Kick", "Configure sua conta Twitch", "Configure sua conta YouTube"]);
    await until(() => page.evaluate(() => window.scrollY === 0), { what: "the window at the top" });
    assert.equal(await page.evaluate(() => localStorage.getItem("vn_setup_later")), "{}");
    await page.reload();
    await until(async () => (await cardTitles(page)).length === 3, { what: "three cards after a reload" });
    await context.close();
  });

  it("outside the host opens the sign-in in a tab that cannot reach back", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await page.locator(".setup").waitFor();
    const [tab] = await Promise.all([context.waitForEvent("page"), page.getByRole("button", { name: "Conectar com a YouTube" }).click()]);
    await tab.locator("#stand-in").waitFor();
    assert.ok(tab.url().startsWith(h.backend.signInUrl + "/signin?flow="), tab.url());
    assert.equal(await tab.evaluate(() => window.opener), null);
    assert.equal(await page.locator(".waiting-line").count(), 0);
    await tab.click("#finish");
    await tab.locator("#done").waitFor();
    assert.equal(h.control.accounts.get(m.user.sub, "youtube").connected, true);
    await context.close();
  });

  it("fake backend: keeps the viewer cap of a linked channel and refuses a bad one", async () => {
    const m = member();
    const token = m.token();
    const call = async (method, p, body) => {
      const r = await fetch(h.backend.url + p, {
        method,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return [r.status, await r.json()];
    };
    assert.deepEqual(await call("POST", "/api/me/max-viewers", { platform: "kick", max: 3 }), [400, { error: "nenhum canal vinculado" }]);
    h.control.accounts.set(m.user.sub, "kick", { connected: true, account: { slug: "k", maxViewers: 0 } });
    for (const body of [{ platform: "kick", max: -1 }, { platform: "kick", max: 1.5 }, { platform: "mixer", max: 1 }, { platform: "kick" }]) {
      assert.deepEqual(await call("POST", "/api/me/max-viewers", body), [400, { error: "limite inválido" }], JSON.stringify(body));
    }
    assert.deepEqual(await call("POST", "/api/me/max-viewers", { platform: "kick", max: 12 }), [200, { ok: true }]);
    const [, me] = await call("GET", "/api/kick/me");
    assert.equal(me.account.maxViewers, 12);
    assert.equal((await call("GET", "/api/youtube/me"))[1].account, null);
  });

  it("stays usable with odd replies, an unsafe address and a failing backend", async () => {
    const m = member();
    const token = m.token();
    const undo = [
      h.control.rule({ method: "GET", path: "/api/youtube/connect", token, body: { url: "javascript:alert(1)" } }),
      h.control.rule({ method: "GET", path: "/api/youtube/me", token, body: { connected: false, oauthConfigured: true, account: "x", watch: 5 }, times: 3 }),
    ];
    const { page, context } = await h.open({ token, host: true });
    await page.locator(".setup").waitFor();
    await page.getByRole("button", { name: "Conectar com a YouTube" }).click();
    await page.locator(".setup .form-err").waitFor();
    assert.equal(await page.locator(".setup .form-err").textContent(), "falha ao iniciar conexão YouTube");
    assert.deepEqual(await hostCalls(page, "plugin:webview|create_webview_window"), []);
    assert.equal(await page.locator(".waiting-line").count(), 0);
    undo.forEach((u) => u());
    await context.close();

    // A status that never answers well: no guide, and the rest of the shell works.
    const m2 = member();
    const token2 = m2.token();
    const down = h.control.rule({ method: "GET", path: "/api/youtube/me", token: token2, status: 503, body: "down" });
    const o = await h.open({ token: token2, host: true });
    await shellShown(o.page);
    await until(() => byToken(token2, "GET", "/api/youtube/me").length > 0, { what: "a status poll" });
    await o.page.locator(".conn.conn-ok").waitFor();
    assert.equal(await o.page.locator(".setup").count(), 0);
    down();
    await o.context.close();
  });
});
