// Page flow: the stored session.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until } from "../harness.mjs";
import { authShown, byToken, h, member, shellShown, stored } from "../kit.mjs";

describe("session", () => {
  it("opens the shell at once for a readable stored token, before the backend answers", async () => {
    const m = member();
    const token = m.token();
    // The confirmation is held back until the shell is seen, so the shell cannot have waited for it.
    const release = h.control.rule({ method: "GET", path: "/api/auth/me", token, status: null, hold: true });
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await until(() => byToken(token, "GET", "/api/auth/me").length === 1, { what: "/api/auth/me asked" });
    release();
    await context.close();
  });

  it("waits for the backend with an expired token, then shows the backend's member", async () => {
    const m = member();
    const token = h.control.tokenFor(m.email, { claims: { exp: 1000, name: "Nome Antigo" } });
    const release = h.control.rule({ method: "GET", path: "/api/auth/me", token, status: null, hold: true });
    const { page, context } = await h.open({ token });
    await authShown(page);
    await until(() => byToken(token, "GET", "/api/auth/me").length === 1, { what: "/api/auth/me asked" });
    assert.equal(await page.locator("header.topbar").count(), 0);
    assert.equal(await stored(page), token);
    release();
    await shellShown(page);
    assert.equal(await page.locator(".me-name").textContent(), m.user.name);
    await context.close();
  });

  it("stays on sign-in with the token kept while the backend fails, for a URL-safe token", async () => {
    const m = member();
    const token = h.control.tokenFor(m.email, { urlSafe: true, claims: { pad: "\u00ff\u00fe>>>???" } });
    assert.match(token.split(".")[1], /[-_]/);
    const undo = h.control.rule({ method: "GET", path: "/api/auth/me", token, status: 500, body: { error: "x" } });
    // Counts the page's /api/auth/me answers in a task after the answer, so after the page's own handlers of it.
    const countAnswers = () => {
      const send = window.fetch;
      window.__meAnswered = 0;
      window.fetch = function (...args) {
        const p = send.apply(this, args);
        if (String(args[0]).endsWith("/api/auth/me")) p.finally(() => setTimeout(() => window.__meAnswered++)).catch(() => {});
        return p;
      };
    };
    const { page, context } = await h.open({ token, init: [countAnswers] });
    await until(() => page.evaluate(() => window.__meAnswered > 0), { what: "the page's handling of /api/auth/me" });
    await authShown(page);
    assert.equal(await page.locator("header.topbar").count(), 0);
    assert.equal(await stored(page), token);
    undo();
    await context.close();
  });

  it("returns to sign-in when the backend refuses a new token", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await until(() => byToken(token, "POST", "/api/heartbeat").length > 0, { what: "first heartbeat" });
    const undo = h.control.rule({ method: "GET", path: "/api/auth/me", status: 401, body: { error: "sessão inválida" } });
    h.control.refreshNextHeartbeat(m.user.sub);
    await authShown(page);
    assert.equal(await stored(page), null);
    undo();
    await context.close();
  });
});

