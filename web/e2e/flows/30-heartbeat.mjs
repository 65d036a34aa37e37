// Page flow: the presence heartbeat.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until } from "../harness.mjs";
import { EXACT_BODY, byToken, h, member, shellShown, stored } from "../kit.mjs";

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
    // When the page creates each worker, by the page's clock.
    const recordWorkers = () => {
      const Real = window.Worker;
      window.__workersAt = [];
      window.Worker = class extends Real {
        constructor(...args) {
          const at = Date.now();
          super(...args);
          window.__workersAt.push(at);
        }
      };
    };
    const { page, context } = await h.open({ token, host: true, init: [recordWorkers] });
    await shellShown(page);
    await until(() => byToken(token, "POST", "/api/heartbeat").length >= 1, { what: "first heartbeat" });
    // The backend answers the next heartbeat of this member with a new token: that beat is the next one it records.
    const before = byToken(token, "POST", "/api/heartbeat").length;
    h.control.refreshNextHeartbeat(m.user.sub);
    const fresh = await until(async () => {
      const t = await stored(page);
      return t !== token && t;
    }, { timeout: 12_000, what: "a refreshed token" });
    const refreshing = byToken(token, "POST", "/api/heartbeat")[before];
    const first = await until(() => byToken(fresh, "POST", "/api/heartbeat")[0], { timeout: 20_000, what: "a heartbeat with the new token" });
    // At once: a worker that waited for its first tick would beat 5 s after it was started, and the new one is
    // started after the reply that brought the token (the page's and the backend's clocks are the machine's).
    const started = (await page.evaluate(() => window.__workersAt)).find((t) => t >= refreshing.at);
    assert.ok(started, "no worker started after the refreshing beat");
    assert.ok(first.at - started < 5000, `the new token's first beat came ${first.at - started} ms after its worker started`);
    await until(() => page.workers().length === 1, { what: "the old worker gone, one worker left" });
    await until(() => byToken(fresh, "GET", "/api/auth/me").length >= 1, { what: "the new token confirmed" });
    // The old worker would have beaten 5 s after the refreshing beat; the new one has beaten twice more 5 s apart
    // since it started after that beat, so a live old worker would be on record by now.
    await until(() => byToken(fresh, "POST", "/api/heartbeat").length >= 3, { timeout: 30_000, what: "three heartbeats with the new token" });
    assert.equal(byToken(token, "POST", "/api/heartbeat").length, before + 1, "the old worker stopped");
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

