// Page flow: sign-in and registration.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { authShown, byToken, h, member, reqs, shellShown, stored } from "../kit.mjs";

describe("sign-in and registration", () => {
  it("shows the backend's error, then signs in and stores the token", async () => {
    const m = member();
    const { page, context } = await h.open();
    await authShown(page);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "sign-in-1100x720.png") });
    await page.fill('input[name="email"]', m.email);
    await page.fill('input[name="password"]', "wrong");
    await page.click('button[type="submit"]');
    await page.locator(".form-err").filter({ hasText: "email ou senha inválidos" }).waitFor();
    await page.fill('input[name="password"]', "secret1");
    await page.click('button[type="submit"]');
    await shellShown(page);
    assert.equal(await page.locator(".me-name").textContent(), m.user.name);
    const token = await stored(page);
    assert.ok(token);
    // The shell opens on the sign-in reply; the confirmation request follows it.
    await until(() => byToken(token, "GET", "/api/auth/me").length >= 1, { what: "/api/auth/me" });
    await page.locator(".conn.conn-ok").waitFor();
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "shell-1100x720.png") });
    // What each width shows, once the page has taken the new width.
    const shows = (selector) => page.locator(selector).first().isVisible();
    await page.setViewportSize({ width: 1000, height: 720 });
    await until(async () => (await page.evaluate(() => innerWidth)) === 1000, { what: "the page at 1000 px" });
    assert.equal(await shows(".topnav .lbl"), true);
    assert.equal(await shows(".me-name"), false);
    assert.equal(await shows(".topbar-right .lbl-md"), false);
    await page.setViewportSize({ width: 760, height: 720 });
    await until(async () => (await page.evaluate(() => innerWidth)) === 760, { what: "the page at 760 px" });
    assert.equal(await shows(".app-ver"), false);
    assert.equal(await shows(".topnav .lbl"), false);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "shell-760.png") });
    await context.close();
  });

  it("keeps the sign-in screen readable at 760 px", async () => {
    const { page, context } = await h.open({ width: 760 });
    await authShown(page);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "sign-in-760.png"), fullPage: true });
    await page.click(".seg button:nth-child(2)");
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "register-760.png"), fullPage: true });
    await context.close();
  });

  it("registers with a token, sending the country of the browser's language", async () => {
    h.control.setAutoApprove(true);
    const { page, context } = await h.open({ locale: "pt-BR" });
    await page.click(".seg button:nth-child(2)");
    await page.fill('input[name="name"]', "Nova Pessoa");
    await page.fill('input[name="email"]', "nova@example.test");
    await page.fill('input[name="password"]', "12345");
    const before = reqs((r) => r.path === "/api/auth/register").length;
    await page.click('button[type="submit"]');
    await page.fill('input[name="password"]', "123456");
    await page.click('button[type="submit"]');
    await shellShown(page);
    // A short password sent on the first click would have gone out before the one that signed in, and a page
    // busy with it would have shown the shell from its reply instead.
    const registered = reqs((r) => r.path === "/api/auth/register").slice(before);
    assert.equal(registered.length, 1, "a short password is never sent");
    const sent = JSON.parse(registered[0].body);
    assert.deepEqual(sent, { email: "nova@example.test", name: "Nova Pessoa", password: "123456", country: "BR" });
    await context.close();
  });

  it("registers without a token: notice on the sign-in tab, e-mail kept, password emptied", async () => {
    h.control.setAutoApprove(false);
    try {
      const { page, context } = await h.open({ locale: "en" });
      await page.click(".seg button:nth-child(2)");
      await page.fill('input[name="name"]', "Pending");
      await page.fill('input[name="email"]', "pending@example.test");
      await page.fill('input[name="password"]', "abcdef");
      await page.click('button[type="submit"]');
      await page.locator(".notice.notice-ok").waitFor();
      const notice = await page.locator(".notice.notice-ok").textContent();
      assert.equal(notice, "Registration sent! As soon as the team approves it, sign in with your email and password.");
      assert.equal(await page.locator(".seg button.on").textContent(), "Sign in");
      assert.equal(await page.inputValue('input[name="email"]'), "pending@example.test");
      assert.equal(await page.inputValue('input[name="password"]'), "");
      const sent = JSON.parse(reqs((r) => r.path === "/api/auth/register").at(-1).body);
      assert.equal(sent.country, "??");
      h.control.setAutoApprove(false, "Aguarde a aprovação da equipe.");
      await page.click(".seg button:nth-child(2)");
      assert.equal(await page.locator(".notice").count(), 0, "switching tabs clears the notice");
      await page.fill('input[name="email"]', "pending2@example.test");
      await page.fill('input[name="password"]', "abcdef");
      await page.click('button[type="submit"]');
      await page.locator(".notice.notice-ok").filter({ hasText: "Aguarde a aprovação da equipe." }).waitFor();
      await context.close();
    } finally {
      h.control.setAutoApprove(true);
    }
  });

  it("shows a form error for a sign-in reply that is not JSON or has the wrong shape", async () => {
    const m = member();
    const undo = h.control.rule({ method: "POST", path: "/api/auth/login", status: 200, body: "<html>oops</html>" });
    const { page, context } = await h.open();
    await page.fill('input[name="email"]', m.email);
    await page.fill('input[name="password"]', "secret1");
    await page.click('button[type="submit"]');
    await page.locator(".form-err").waitFor();
    assert.equal(await page.locator('button[type="submit"]').isDisabled(), false);
    assert.equal(await stored(page), null);
    undo();
    await context.close();
  });
});

