// Page flow: the profile page against the fake backend's statistics and password change.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { authShown, byToken, h, member, shellShown, stored } from "../kit.mjs";

const tiles = (page) => page.locator(".stat .stat-num").allTextContents();
const noBrokenText = async (page) => assert.doesNotMatch(await page.locator("body").innerText(), /undefined|NaN|\[object Object\]/);

describe("profile page", () => {
  it("shows the member, the statistics as they change, the account grid and the preferences", async () => {
    const m = member({ name: "Perfil Teste", plan: "pro" });
    h.control.setStats(m.user.sub, { onlineHours: 12.5, livesWatched: 40, swapsCompleted: 3 });
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    assert.equal(byToken(token, "GET", "/api/me/stats").length, 0, "nothing is read before the page opens");
    // The page's own clock from here on, stopped, so the 15 s period is run rather than waited for: a loaded
    // machine can take longer than the period between two steps.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    await page.click(".me-btn");
    assert.equal(await page.getAttribute(".me-btn", "class"), "me-btn on");
    await until(async () => (await tiles(page))[0] === "12.5h", { what: "the statistics" });
    assert.deepEqual(await tiles(page), ["12.5h", "0h", "40", "3"]);
    assert.equal(await page.locator(".profile-hero h1").textContent(), "Perfil Teste");
    assert.equal(await page.locator(".profile-hero p").textContent(), m.email);
    assert.equal(await page.locator(".profile-hero .chip").textContent(), "pro");
    assert.equal(await page.locator(".profile-hero .avatar-ini").textContent(), "PT");
    assert.equal(await page.locator(".chan-link").count(), 0);
    assert.equal(await page.locator(".account-grid > *").count(), 1, "one card per platform of this build");
    assert.equal(await page.locator(".kv").textContent(), "Versão do app v1.0.8 atualiza sozinho");
    await noBrokenText(page);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "profile-1100x720.png") });

    // The tiles follow the backend at the next 15 s read.
    h.control.setStats(m.user.sub, { streamedHours: 2 });
    const reads = byToken(token, "GET", "/api/me/stats").length;
    await page.clock.runFor(14_000);
    assert.equal(byToken(token, "GET", "/api/me/stats").length, reads);
    assert.equal((await tiles(page))[1], "0h");
    await page.clock.runFor(1_000);
    await until(async () => (await tiles(page))[1] === "2h", { what: "the refreshed statistics" });
    assert.equal(byToken(token, "GET", "/api/me/stats").length, reads + 1);

    await page.setViewportSize({ width: 760, height: 720 });
    const cols = () => page.locator(".two-col").evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length);
    await until(async () => (await cols()) === 1, { what: "one column at 760 px" });
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "profile-760.png"), fullPage: true });
    await context.close();
  });

  it("shows the linked channels in the hero and a real account card per platform", async () => {
    const m = member({ name: "Tres Contas" });
    const sub = m.user.sub;
    const avatar = `${h.backend.url}/avatars/${sub}.svg`;
    h.control.accounts.set(sub, "kick", { connected: true, account: { slug: "kcanal", avatar, url: null, pinned: false, maxViewers: 0 } });
    h.control.accounts.set(sub, "youtube", {
      connected: true,
      account: { slug: "ytcanal", avatar: null, url: "https://www.youtube.com/@ytcanal", pinned: true, maxViewers: 5 },
      watch: { slug: "quemassiste", avatar: null, url: null, connectedAt: 1 },
    });
    const { page, context } = await h.open({ build: "none", token: m.token() });
    await shellShown(page);
    await page.click(".me-btn");
    const links = page.locator(".profile-hero .chan-link");
    await until(async () => (await links.count()) === 2, { what: "a link per linked channel" });
    assert.deepEqual(await links.allTextContents(), [" Kick @kcanal", " YouTube @ytcanal"]);
    assert.deepEqual(await links.evaluateAll((els) => els.map((e) => e.getAttribute("href"))), [
      "https://kick.com/kcanal",
      "https://www.youtube.com/@ytcanal",
    ]);
    assert.equal(await page.locator(".profile-hero > img.avatar").getAttribute("src"), avatar, "the first linked channel's picture");

    const card = (p) => page.locator(`.account-grid > .account-card.plat-card-${p}`);
    assert.deepEqual(
      await page.locator(".account-grid > .account-card .chip:has(.chip-dot)").allTextContents(),
      ["conectada", "não conectada", "conectada"],
    );
    assert.equal(await card("kick").locator(".acc-line b").textContent(), "@kcanal");
    assert.equal(await card("twitch").getByRole("button", { name: "Vincular agora" }).count(), 1);
    const yt = card("youtube");
    assert.deepEqual(await yt.locator(".acc-line b").allTextContents(), ["@ytcanal", "@quemassiste"]);
    assert.equal(await yt.getByText("fixo na vitrine").count(), 1);
    assert.equal(await yt.locator(".max-viewers input").inputValue(), "5");
    await noBrokenText(page);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "profile-accounts-1100x720.png"), fullPage: true });

    // The card's viewer cap reaches the backend.
    await yt.locator(".max-viewers input").fill("12");
    await yt.locator(".max-viewers input").press("Enter");
    await yt.getByRole("button", { name: "Salvo" }).waitFor();
    assert.equal(h.control.accounts.get(sub, "youtube").account.maxViewers, 12);
    await context.close();
  });

  it("switches the page language from the picker, at once and for the next start", async () => {
    const m = member();
    const { page, context } = await h.open({ token: m.token(), locale: "pt-BR" });
    await shellShown(page);
    await page.click(".topnav button:has-text('Perfil')");
    const on = () => page.locator(".lang-pick button.on").allTextContents();
    await page.locator(".lang-pick button.on").waitFor();
    assert.deepEqual(await on(), [" Português"]);
    await page.click(".lang-pick button:has-text('Español')");
    assert.deepEqual(await on(), [" Español"]);
    assert.equal(await page.locator(".pw-card .card-title").textContent(), "Cambiar contraseña");
    assert.equal(await page.locator(".section-title").textContent(), "Cuentas y canales");
    assert.equal(await page.locator(".topnav button.on").textContent(), "Perfil");
    await page.click(".lang-pick button:has-text('English')");
    assert.equal(await page.locator(".logout-card b").textContent(), "Sign out of the account");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    await page.reload();
    await shellShown(page);
    assert.equal(await page.locator(".topnav button").first().textContent(), "Lives");
    assert.equal(await page.locator(".topnav button").last().textContent(), "Profile");
    await context.close();
  });

  it("changes the password: the backend's error for a wrong one, then the new one signs in", async () => {
    const m = member({ name: "Troca Senha" });
    const { page, context } = await h.open({ token: m.token() });
    await shellShown(page);
    await page.click(".me-btn");
    const save = page.locator(".pw-card button[type=submit]");
    await page.fill('input[name="current-password"]', "errada");
    await page.fill('input[name="new-password"]', "nova123");
    assert.equal(await page.locator(".pw-hint").count(), 0);
    await page.fill('input[name="confirm-password"]', "nova12");
    assert.equal(await page.locator(".pw-hint").textContent(), "As senhas não conferem.");
    assert.equal(await save.isDisabled(), true);
    await page.fill('input[name="confirm-password"]', "nova123");
    assert.equal(await page.locator(".pw-hint").textContent(), "✓ As senhas conferem.");
    await save.click();
    await page.locator(".pw-result.err-text").filter({ hasText: "senha atual incorreta" }).waitFor();
    assert.equal(await page.inputValue('input[name="new-password"]'), "nova123", "a refused change keeps what was typed");
    assert.equal(h.control.passwordOf(m.email), "secret1");

    await page.fill('input[name="current-password"]', "secret1");
    await page.press('input[name="confirm-password"]', "Enter");
    await page.locator(".pw-result.ok-text").filter({ hasText: "Senha alterada com sucesso." }).waitFor();
    for (const name of ["current-password", "new-password", "confirm-password"]) assert.equal(await page.inputValue(`input[name="${name}"]`), "");
    assert.equal(await page.locator(".pw-hint").count(), 0);
    assert.equal(h.control.passwordOf(m.email), "nova123");

    // Sign out with two clicks, then only the new password lets the member in.
    await page.click(".logout-card .btn");
    assert.equal(await page.locator(".logout-card .btn").textContent(), " Clique de novo para sair");
    await page.click(".logout-card .btn-danger");
    await authShown(page);
    assert.equal(await stored(page), null);
    await page.fill('input[name="email"]', m.email);
    await page.fill('input[name="password"]', "secret1");
    await page.click('button[type="submit"]');
    await page.locator(".form-err").filter({ hasText: "email ou senha inválidos" }).waitFor();
    await page.fill('input[name="password"]', "nova123");
    await page.click('button[type="submit"]');
    await shellShown(page);
    assert.equal(await page.locator(".me-name").textContent(), "Troca Senha");
    await context.close();
  });

  it("stays usable when the statistics are down, slow or malformed", async () => {
    const m = member();
    const token = m.token();
    const release = h.control.rule({ method: "GET", path: "/api/me/stats", token, status: 500, body: {}, hold: true });
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await page.click(".me-btn");
    await page.locator(".stat").first().waitFor();
    assert.equal(await page.locator(".stat .vn-spinner").count(), 4, "a spinner per tile until the first reply");
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/me/stats").then((r) => r.finished());
    release();
    await answered;
    // The rest of the page works meanwhile, and after that round trip the failed read has been handled.
    await page.click(".lang-pick button:has-text('English')");
    assert.equal(await page.locator(".section-title").textContent(), "Accounts and channels");
    assert.equal(await page.locator(".stat .vn-spinner").count(), 4, "a failed read keeps the spinners");
    await page.click(".lang-pick button:has-text('Português')");

    const undo = h.control.rule({ method: "GET", path: "/api/me/stats", token, status: 200, body: { onlineHours: "muitas", streamedHours: { h: 1 }, livesWatched: null } });
    await page.click(".topnav button:has-text('Lives')");
    await page.click(".me-btn");
    await until(async () => (await tiles(page)).join() === "0h,0h,0,0", { what: "zeros for a malformed reply" });
    await noBrokenText(page);
    undo();
    await context.close();
  });
});
