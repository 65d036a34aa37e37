// Page flows in Debian's Chromium against the built page and the fake backend: node e2e/run.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import net from "node:net";
import path from "node:path";
import { artefacts, start, until } from "./harness.mjs";

let h;
let n = 0;
/** A member of their own for each flow, so flows never see each other's requests. */
function member(extra = {}) {
  n += 1;
  const email = `m${n}@example.test`;
  const user = h.control.addMember({ email, password: "secret1", name: `Membro ${n}`, ...extra });
  return { email, user, token: () => h.control.tokenFor(email) };
}
const reqs = (pred) => h.control.requests().filter(pred);
const byToken = (t, method, p) => reqs((r) => r.token === t && r.method === method && r.path === p);
const stored = (page) => page.evaluate(() => localStorage.getItem("vn_desktop_token"));
const shellShown = (page) => page.locator("header.topbar").waitFor({ timeout: 10_000 });
const authShown = (page) => page.locator(".auth-card").waitFor({ timeout: 10_000 });
const EXACT_BODY = '{"stream":null,"viewers":0,"appVersion":"1.0.8","app":"youtube"}';

before(async () => {
  h = await start();
  await mkdir(artefacts, { recursive: true });
});
after(async () => {
  await h?.stop();
});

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
    await page.setViewportSize({ width: 1000, height: 720 });
    await page.waitForTimeout(100);
    assert.equal(await page.locator(".topnav .lbl").first().isVisible(), true);
    assert.equal(await page.locator(".me-name").isVisible(), false);
    assert.equal(await page.locator(".topbar-right .lbl-md").first().isVisible(), false);
    await page.setViewportSize({ width: 760, height: 720 });
    await page.waitForTimeout(100);
    assert.equal(await page.locator(".app-ver").isVisible(), false);
    assert.equal(await page.locator(".topnav .lbl").first().isVisible(), false);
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
    await page.click('button[type="submit"]');
    await page.waitForTimeout(300);
    assert.equal(reqs((r) => r.path === "/api/auth/register").length, 0, "a short password is never sent");
    await page.fill('input[name="password"]', "123456");
    await page.click('button[type="submit"]');
    await shellShown(page);
    const sent = JSON.parse(reqs((r) => r.path === "/api/auth/register").at(-1).body);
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
    const { page, context } = await h.open({ token });
    await until(() => byToken(token, "GET", "/api/auth/me").length > 0, { what: "/api/auth/me" });
    await page.waitForTimeout(300);
    await authShown(page);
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

describe("heartbeat", () => {
  it("beats from the worker every 5 s with the exact body and headers", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    const beats = await until(() => {
      const b = byToken(token, "POST", "/api/heartbeat");
      return b.length >= 3 && b;
    }, { timeout: 20_000, what: "three heartbeats" });
    for (const b of beats) {
      assert.equal(b.body, EXACT_BODY);
      assert.equal(b.headers["content-type"], "application/json");
      assert.equal(b.headers.authorization, `Bearer ${token}`);
    }
    // Wide bounds: a busy machine delays single arrivals, while a wrong period (1 s, 10 s) stays far outside.
    for (let i = 1; i < 3; i++) {
      const gap = beats[i].at - beats[i - 1].at;
      assert.ok(gap > 3500 && gap < 6500, `heartbeat gap ${gap} ms`);
    }
    const workers = page.workers().map((w) => w.url());
    assert.equal(workers.length, 1);
    assert.match(workers[0], /\/assets\/heartbeatWorker-[\w-]{8}\.js$/);
    await context.close();
  });

  it("restarts the worker with a refreshed token, which beats at once", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token, host: true });
    await shellShown(page);
    await until(() => byToken(token, "POST", "/api/heartbeat").length >= 1, { what: "first heartbeat" });
    h.control.refreshNextHeartbeat(m.user.sub);
    const fresh = await until(async () => {
      const t = await stored(page);
      return t !== token && t;
    }, { timeout: 12_000, what: "a refreshed token" });
    // At once means well before the old worker's next tick, 5 s after the beat that brought the token.
    const refreshedAt = Date.now();
    await until(() => byToken(fresh, "POST", "/api/heartbeat").length >= 1, { timeout: 4000, what: "a heartbeat with the new token at once" });
    assert.ok(Date.now() - refreshedAt < 4000);
    await until(() => page.workers().length === 1, { what: "the old worker gone, one worker left" });
    await until(() => byToken(fresh, "GET", "/api/auth/me").length >= 1, { what: "the new token confirmed" });
    const beatsOld = byToken(token, "POST", "/api/heartbeat").length;
    await page.waitForTimeout(5500);
    assert.equal(byToken(token, "POST", "/api/heartbeat").length, beatsOld, "the old worker stopped");
    await context.close();
  });

  it("falls back to the page's timer when module workers cannot be created", async () => {
    const m = member();
    const token = m.token();
    const noWorkers = () => {
      window.Worker = function () {
        throw new Error("no module workers here");
      };
    };
    const undo = h.control.rule({ method: "POST", path: "/api/heartbeat", token, status: 500, body: { error: "quebrou" }, times: 1 });
    const { page, context } = await h.open({ token, host: true, init: [noWorkers] });
    await shellShown(page);
    const beats = await until(() => {
      const b = byToken(token, "POST", "/api/heartbeat");
      return b.length >= 2 && b;
    }, { timeout: 15_000, what: "fallback heartbeats" });
    assert.equal(beats[1].body, EXACT_BODY);
    assert.equal(beats[1].headers.authorization, `Bearer ${token}`);
    const logs = (await page.evaluate(() => window.__hostCalls)).filter((c) => c.command === "client_log").map((c) => c.args.msg);
    assert.ok(logs.some((l) => / hb FAIL: quebrou$/.test(l)), logs.join("\n"));
    assert.ok(!logs.some((l) => l.includes("worker erro")));
    await page.locator(".conn.conn-ok").waitFor();
    undo();
    await context.close();
  });

  it("logs the switch when the worker reports an error", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token, host: true });
    await context.route(/heartbeatWorker-.*\.js$/, (r) => r.fulfill({ status: 404, body: "" }));
    await page.reload();
    await shellShown(page);
    await until(async () => {
      const calls = await page.evaluate(() => window.__hostCalls);
      return calls.some((c) => c.command === "client_log" && /^\d\d:\d\d:\d\d worker erro → fallback$/.test(c.args.msg));
    }, { what: "the fallback log line" });
    await page.locator(".conn.conn-ok").waitFor();
    await context.close();
  });

  it("logs every failure and shows the error status 15 s after the first", async () => {
    const m = member();
    const token = m.token();
    const undo = h.control.rule({ method: "POST", path: "/api/heartbeat", token, status: 503, body: "" });
    const { page, context } = await h.open({ token, host: true });
    await shellShown(page);
    await until(async () => {
      const calls = await page.evaluate(() => window.__hostCalls);
      return calls.some((c) => c.command === "client_log" && c.args.msg.endsWith(" hb FAIL: HTTP 503"));
    }, { what: "hb FAIL" });
    // The first failing beat reached the backend before its failure reached the page.
    const firstBeat = byToken(token, "POST", "/api/heartbeat")[0];
    assert.equal(await page.locator(".conn").getAttribute("class"), "conn conn-idle");
    await page.locator(".conn.conn-error").waitFor({ timeout: 25_000 });
    assert.ok(Date.now() - firstBeat.at >= 14_500, `error after ${Date.now() - firstBeat.at} ms`);
    assert.equal(await page.locator(".conn").textContent(), "Sem conexão");
    undo();
    await context.close();
  });

  it("sends the offline request when the page unloads", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await page.reload();
    const off = await until(() => byToken(token, "POST", "/api/offline")[0], { what: "/api/offline" });
    assert.equal(off.body, '{"app":"youtube"}');
    assert.equal(off.headers["content-type"], "application/json");
    await context.close();
  });
});

describe("event streams", () => {
  const snap = (ts, viewers) => ({
    ts,
    source: "fake",
    totalOnline: 3,
    liveCount: 1,
    channels: [{ key: "youtube:ana", platform: "youtube", slug: "ana", title: "t", viewers, embedUrl: "https://e/x" }],
  });
  // Records every live snapshot the page publishes: at each React commit (reported through the
  // developer-tools hook) the shell's snapshot state is looked up, and a new object is a new publication.
  // Live messages that reach the page are counted as well, so a test knows when the page has had them.
  const watchSnapshots = () => {
    window.__published = [];
    window.__liveMsgs = 0;
    let last = null;
    const Source = window.EventSource;
    window.EventSource = class extends Source {
      constructor(url, init) {
        super(url, init);
        if (String(url).includes("/api/live/stream")) this.addEventListener("message", () => window.__liveMsgs++);
      }
    };
    const isSnapshot = (v) => v !== null && typeof v === "object" && Array.isArray(v.channels) && "liveCount" in v && "ts" in v;
    window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
      isDisabled: false,
      supportsFiber: true,
      renderers: new Map(),
      inject(r) {
        this.renderers.set(this.renderers.size + 1, r);
        return this.renderers.size;
      },
      onScheduleFiberRoot() {},
      onCommitFiberRoot(_id, root) {
        const stack = [root.current];
        while (stack.length) {
          const f = stack.pop();
          if (typeof f.type === "function") {
            for (let hook = f.memoizedState; hook && typeof hook === "object" && "next" in hook; hook = hook.next) {
              const v = hook.memoizedState;
              if (isSnapshot(v) && v !== last) {
                last = v;
                window.__published.push([v.ts, v.channels[0]?.viewers ?? null]);
              }
            }
          }
          if (f.sibling) stack.push(f.sibling);
          if (f.child) stack.push(f.child);
        }
      },
      onCommitFiberUnmount() {},
      onPostCommitFiberRoot() {},
      checkDCE() {},
    };
  };

  it("drops snapshots that differ only in their time and publishes real changes", async () => {
    const m = member();
    const token = m.token();
    h.control.setLive(snap(1, 10));
    const { page, context } = await h.open({ token, init: [watchSnapshots] });
    await shellShown(page);
    const published = () => page.evaluate(() => window.__published);
    const first = await until(async () => {
      const p = await published();
      return p.length === 2 && p;
    }, { what: "the first snapshot" });
    assert.deepEqual(first[0], [0, null], "nothing before the first snapshot");
    assert.equal(first[1][1], 10);
    const had = await page.evaluate(() => window.__liveMsgs);
    h.control.setLive(snap(2, 10));
    h.control.setLive(snap(3, 10));
    h.control.sendLiveRaw("not json");
    await until(async () => (await page.evaluate(() => window.__liveMsgs)) >= had + 3, { what: "three messages at the page" });
    h.control.setLive(snap(4, 11));
    await until(async () => (await published()).length > 2, { what: "a changed viewer count published" });
    assert.deepEqual(await published(), [...first, [4, 11]], "only the real change was published");
    await context.close();
  });

  it("opens a new stream 2 s after the backend closes it", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    const liveReqs = () => byToken(token, "GET", "/api/live/stream");
    await until(() => liveReqs().length === 1 && h.control.streamCount("live") >= 1, { what: "the live stream" });
    assert.deepEqual(liveReqs()[0].query, { v: "2", platform: "youtube", token });
    // The engine reconnects by itself once; answered with an error it gives up and the page takes over.
    const undo = h.control.rule({ method: "GET", path: "/api/live/stream", token, status: 500, body: { error: "x" }, times: 1 });
    h.control.closeStreams("live");
    await until(() => liveReqs().length >= 3, { timeout: 8000, what: "the stream reopened" });
    const [, failed, reopened] = liveReqs();
    assert.ok(reopened.at - failed.at >= 1900, `reopened after ${reopened.at - failed.at} ms`);
    await until(() => h.control.streamCount("live") >= 1, { what: "an open stream" });
    undo();
    await context.close();
  });

  it("counts swaps waiting for the member in the navigation badge", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await until(() => byToken(token, "GET", "/api/swaps/stream").length === 1, { what: "the swaps stream" });
    h.control.setSwaps({
      active: [
        { id: 1, status: "pending", role: "target" },
        { id: 2, status: "pending", role: "requester" },
        { id: 3, status: "accepted", role: "requester", iConfirmed: false },
        { id: 4, status: "accepted", role: "target", iConfirmed: true },
      ],
      history: [],
      disputes: [],
    });
    await page.locator(".nav-badge").filter({ hasText: "2" }).waitFor();
    h.control.setSwaps({ active: [], history: [], disputes: [] });
    await page.locator(".nav-badge").waitFor({ state: "detached" });
    await context.close();
  });
});

describe("shell", () => {
  it("shows the standing banner by level and hides it on OK", async () => {
    for (const [alert, cls, text] of [
      [2, "notice-warn", /^Aviso 2\/3: mantenha o app aberto/],
      [3, "notice-danger", /^Você ficou muito tempo com o app fechado/],
      [5, "notice-danger", /^Você ficou muito tempo com o app fechado/],
    ]) {
      const m = member();
      h.control.setStanding(m.user.sub, alert);
      const { page, context } = await h.open({ token: m.token() });
      const bar = page.locator(".notice-bar");
      await bar.waitFor();
      assert.match(await bar.getAttribute("class"), new RegExp(`\\b${cls}\\b`));
      assert.match(await bar.textContent(), text);
      const look = await bar.evaluate((el) => {
        const cs = getComputedStyle(el);
        return [cs.fontSize, cs.fontWeight, cs.marginTop, cs.marginLeft, cs.marginRight];
      });
      assert.deepEqual(look, ["14px", "600", "16px", "24px", "24px"]);
      if (alert === 2) await page.screenshot({ animations: "disabled", path: path.join(artefacts, "shell-standing-1100x720.png") });
      await page.getByRole("button", { name: "OK" }).click();
      await bar.waitFor({ state: "detached" });
      await context.close();
    }
  });

  it("shows no banner and keeps the first guess when background replies are broken or slow", async () => {
    const m = member();
    const token = m.token();
    // The broken replies are held until the page is listening for them, so the checks below come after
    // the page has had them.
    const release = [
      h.control.rule({ method: "GET", path: "/api/me/standing", token, status: 200, body: "not json", hold: true }),
      h.control.rule({ method: "GET", path: "/api/auth/me", token, status: 200, body: "", hold: true }),
    ];
    const undo = h.control.rule({ method: "GET", path: "/api/me/showcase", token, status: 200, body: { showcase: "yes" }, delayMs: 4000 });
    const { page, context } = await h.open({ token });
    await shellShown(page);
    await until(() => byToken(token, "GET", "/api/me/standing").length && byToken(token, "GET", "/api/auth/me").length, {
      what: "standing and member asked",
    });
    const answered = Promise.all(
      ["/api/me/standing", "/api/auth/me"].map((p) => page.waitForResponse((r) => new URL(r.url()).pathname === p).then((r) => r.finished())),
    );
    release.forEach((r) => r());
    await answered;
    await page.locator(".conn.conn-ok").waitFor();
    assert.equal(await page.locator(".notice-bar").count(), 0);
    assert.equal(await page.locator(".me-name").textContent(), m.user.name);
    undo();
    await context.close();
  });

  it("switches the language at once, remembers it and marks the document", async () => {
    const { page, context } = await h.open();
    await authShown(page);
    assert.equal(await page.locator(".auth-card h1").textContent(), "Bem-vindo de volta");
    await page.click('.flag-btn[title="English"]');
    assert.equal(await page.locator(".auth-card h1").textContent(), "Welcome back");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.locator(".flag-btn.on").count(), 1);
    await page.reload();
    assert.equal(await page.locator(".auth-card h1").textContent(), "Welcome back");
    await context.close();
    for (const [locale, heading] of [
      ["fr-FR", "Welcome back"],
      ["es-419", "Bienvenido de nuevo"],
    ]) {
      const o = await h.open({ locale });
      assert.equal(await o.page.locator(".auth-card h1").textContent(), heading);
      await o.context.close();
    }
  });

  it("changes the layout at each width breakpoint", async () => {
    const { page, context } = await h.open();
    await authShown(page);
    await page.evaluate(() => {
      const box = document.createElement("div");
      box.innerHTML = `
        <div class="overview"><div class="tile">a</div><div class="tile">b</div><div class="tile">c</div></div>
        <div class="swap-layout"><div></div><div></div></div>
        <div class="two-col"><div></div><div></div></div>
        <div class="how"><div></div><div></div><div></div></div>
        <div class="podium"><div class="podium-card place-1">1</div><div class="podium-card place-2">2</div><div class="podium-card place-3">3</div></div>
        <span class="lbl-md">md</span><nav class="topnav"><span class="lbl">lbl</span></nav><span class="app-ver">v</span>`;
      document.body.append(box);
    });
    const look = () =>
      page.evaluate(() => {
        const cols = (sel) => getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(" ").length;
        const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== "none";
        const at = (sel) => document.querySelector(sel).getBoundingClientRect();
        const tiles = [...document.querySelectorAll(".overview .tile")].map((t) => t.getBoundingClientRect());
        const podium = [".place-1", ".place-2", ".place-3"].map(at);
        return {
          overview: cols(".overview"),
          secondFirst: tiles[1].top < tiles[0].top,
          swap: cols(".swap-layout"),
          twoCol: cols(".two-col"),
          how: cols(".how"),
          podium: cols(".podium"),
          podiumOrder: podium[1].left < podium[0].left && podium[0].left < podium[2].left ? "2 1 3" : podium[0].top < podium[1].top && podium[1].top < podium[2].top ? "1 2 3" : "?",
          lblMd: shown(".lbl-md"),
          navLbl: shown(".topnav .lbl"),
          version: shown(".app-ver"),
        };
      });
    // width: overview columns, second tile first, swap layout, profile columns, how-it-works, podium, podium order, tray label/name, tab labels, version
    const table = [
      [1200, 3, false, 2, 2, 3, 3, "2 1 3", true, true, true],
      [1121, 3, false, 2, 2, 3, 3, "2 1 3", true, true, true],
      [1120, 2, true, 2, 2, 3, 3, "2 1 3", true, true, true],
      [1081, 2, true, 2, 2, 3, 3, "2 1 3", true, true, true],
      [1080, 2, true, 2, 2, 3, 3, "2 1 3", false, true, true],
      [921, 2, true, 2, 2, 3, 3, "2 1 3", false, true, true],
      [920, 2, true, 1, 2, 3, 3, "2 1 3", false, true, true],
      [910, 2, true, 1, 2, 3, 3, "2 1 3", false, true, true],
      [900, 2, true, 1, 1, 3, 3, "2 1 3", false, true, true],
      [890, 2, true, 1, 1, 3, 3, "2 1 3", false, true, true],
      [861, 2, true, 1, 1, 3, 3, "2 1 3", false, true, true],
      [860, 2, true, 1, 1, 1, 3, "2 1 3", false, true, true],
      [781, 2, true, 1, 1, 1, 3, "2 1 3", false, true, true],
      [780, 2, true, 1, 1, 1, 3, "2 1 3", false, false, false],
      [701, 2, true, 1, 1, 1, 3, "2 1 3", false, false, false],
      [700, 2, true, 1, 1, 1, 1, "1 2 3", false, false, false],
      [681, 2, true, 1, 1, 1, 1, "1 2 3", false, false, false],
      [680, 1, true, 1, 1, 1, 1, "1 2 3", false, false, false],
    ];
    for (const [width, overview, secondFirst, swap, twoCol, how, podium, podiumOrder, lblMd, navLbl, version] of table) {
      await page.setViewportSize({ width, height: 720 });
      assert.deepEqual(
        await look(),
        { overview, secondFirst, swap, twoCol, how, podium, podiumOrder, lblMd, navLbl, version },
        `at ${width} px`,
      );
    }
    await context.close();
  });

  it("stands still when the system asks for reduced motion", async () => {
    const { page, context } = await h.open();
    await authShown(page);
    const moving = () => getComputedStyle(document.querySelector(".auth-card")).animationName;
    assert.equal(await page.evaluate(moving), "rise");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await page.evaluate(moving), "none");
    await context.close();
  });

  it("marks the document with the flavor and shows its logo; without a flavor, neither", async () => {
    const yt = await h.open();
    await authShown(yt.page);
    assert.equal(await yt.page.getAttribute("html", "data-flavor"), "youtube");
    assert.match(await yt.page.getAttribute(".auth-logo", "src"), /\/assets\/logo-youtube-[\w-]{8}\.png$/);
    assert.equal(await yt.page.getAttribute(".auth-logo", "alt"), "Vantrel");
    assert.equal(await yt.page.locator(".auth-foot .plat-badge.plat-youtube").count(), 1);
    const primary = () =>
      document.querySelector(".btn-primary") &&
      [getComputedStyle(document.querySelector(".btn-primary")).backgroundImage, getComputedStyle(document.querySelector(".btn-primary")).color];
    const [ytGrad, ytText] = await yt.page.evaluate(primary);
    assert.match(ytGrad, /rgb\(255, 0, 51\).*rgb\(255, 110, 90\)/);
    assert.equal(ytText, "rgb(255, 255, 255)");
    await yt.page.keyboard.press("Tab");
    const outline = await yt.page.evaluate(() => getComputedStyle(document.activeElement).outlineColor);
    assert.equal(outline, "rgb(255, 78, 69)");
    assert.equal(await yt.page.evaluate(() => document.activeElement.name), "password");
    await yt.page.keyboard.press("Tab");
    assert.equal(await yt.page.evaluate(() => document.activeElement.type), "submit", "Tab skips the eye button");
    await yt.context.close();

    const m = member();
    const token = m.token();
    const plain = await h.open({ build: "none", token });
    await shellShown(plain.page);
    assert.equal(await plain.page.getAttribute("html", "data-flavor"), null);
    const [gradient, text] = await plain.page.evaluate(() => {
      const b = document.createElement("button");
      b.className = "btn btn-primary";
      document.body.append(b);
      const cs = getComputedStyle(b);
      return [cs.backgroundImage, cs.color];
    });
    assert.match(gradient, /rgb\(129, 140, 248\).*rgb\(110, 231, 183\)/);
    assert.equal(text, "rgb(6, 43, 30)");
    assert.match(await plain.page.getAttribute(".topbar-logo", "src"), /\/assets\/logo-[\w-]{8}\.png$/);
    await until(() => byToken(token, "GET", "/api/live/stream").length === 1, { what: "live stream" });
    assert.deepEqual(byToken(token, "GET", "/api/live/stream")[0].query, { v: "2", token });
    const beat = await until(() => byToken(token, "POST", "/api/heartbeat")[0], { what: "heartbeat" });
    assert.equal(beat.body, '{"stream":null,"viewers":0,"appVersion":"1.0.8"}');
    await plain.page.reload();
    const off = await until(() => byToken(token, "POST", "/api/offline")[0], { what: "offline" });
    assert.equal(off.body, "{}");
    await plain.context.close();
  });

  it("talks to the host only through the bridge: tray, log lines and memory events", async () => {
    const m = member();
    const { page, context, logs } = await h.open({ token: m.token(), host: true });
    await shellShown(page);
    await page.click(".topbar-right .btn-ghost");
    await until(() => page.evaluate(() => window.__hostCalls.some((c) => c.command === "hide_to_tray")), { what: "hide_to_tray" });
    const calls = await page.evaluate(() => window.__hostCalls);
    assert.deepEqual(calls.find((c) => c.command === "hide_to_tray").args, {});
    for (const c of calls) assert.ok(["client_log", "hide_to_tray"].includes(c.command), c.command);
    await until(() => page.evaluate(() => ["mem-debug", "mem-reload"].every((e) => window.__hostListening(e))), {
      what: "the shell listening to the memory events",
    });
    await page.evaluate(() => window.__hostEmit("mem-debug", "procs=3 total=512MB"));
    await until(() => logs.some((l) => l === "[mem] procs=3 total=512MB"), { what: "[mem] console line" });
    const nav = page.waitForEvent("framenavigated");
    await page.evaluate(() => window.__hostEmit("mem-reload", null));
    await nav;
    await context.close();
  });

  it("in a plain browser the tray button does nothing and nothing fails", async () => {
    const m = member();
    const { page, context } = await h.open({ token: m.token() });
    await shellShown(page);
    await page.click(".topbar-right .btn-ghost");
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => "__VANTREL__" in window), false);
    await context.close();
  });
});

describe("fake backend", () => {
  it("answers a request it cannot read with 400 and keeps serving", async () => {
    const { hostname, port } = new URL(h.backend.url);
    const raw = (line) =>
      new Promise((resolve, reject) => {
        const chunks = [];
        const s = net.connect(Number(port), hostname, () => s.write(`${line}\r\nHost: x\r\nConnection: close\r\n\r\n`));
        const timer = setTimeout(() => {
          s.destroy();
          reject(new Error(`no reply to ${line}`));
        }, 10_000);
        s.on("data", (c) => chunks.push(c));
        s.on("error", reject);
        s.on("close", () => {
          clearTimeout(timer);
          resolve(Buffer.concat(chunks).toString("latin1").split("\r\n")[0]);
        });
      });
    for (const line of ["GET http://[ HTTP/1.1", "GET http://a:b:c/api/auth/me HTTP/1.1", "POST http://[/_control/reset HTTP/1.1"]) {
      assert.equal(await raw(line), "HTTP/1.1 400 Bad Request", line);
    }
    assert.equal(await raw("GET /api/auth/me HTTP/1.1"), "HTTP/1.1 401 Unauthorized");
  });
});

describe("all flows", () => {
  it("made only the backend's requests and loaded only the page's own files, without errors", () => {
    const allowed = [
      ["POST", /^\/api\/auth\/(login|register)$/],
      ["GET", /^\/api\/auth\/me$/],
      ["POST", /^\/api\/(heartbeat|offline)$/],
      ["GET", /^\/api\/me\/(standing|showcase|stats)$/],
      ["POST", /^\/api\/me\/(showcase|max-viewers|password)$/],
      ["GET", /^\/api\/ranking$/],
      ["GET", /^\/api\/(kick|twitch|youtube)\/(me|connect|claim)$/],
      ["POST", /^\/api\/(kick|twitch|youtube)\/claim(\/verify)?$/],
      ["GET", /^\/api\/swaps\/(profile|available)$/],
      ["PUT", /^\/api\/swaps\/profile$/],
      ["POST", /^\/api\/swaps(\/[^/]+\/(accept|decline|cancel|confirm|dispute))?$/],
      ["GET", /^\/api\/(live|swaps)\/stream$/],
    ];
    const pages = Object.values(h.builds);
    const backend = new URL(h.backend.url).origin;
    const bad = [];
    for (const { method, url } of h.seen) {
      const u = new URL(url);
      if (pages.includes(u.origin)) {
        if (method !== "GET" || !(u.pathname === "/" || /^\/assets\/[\w-]+-[\w-]{8}\.(js|css|png)$/.test(u.pathname))) bad.push(`${method} ${url}`);
      } else if (u.origin === backend) {
        if (!allowed.some(([m, re]) => m === method && re.test(u.pathname))) bad.push(`${method} ${url}`);
      } else {
        bad.push(`${method} ${url}`);
      }
    }
    assert.deepEqual(bad, []);
    assert.ok(h.seen.length > 50);
    assert.deepEqual(h.pageErrors, []);
  });
});
