// Page flow: the signed-in shell.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { authShown, byToken, h, member, shellShown } from "../kit.mjs";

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
    // The Lives page clears live views left from an earlier page when it starts; it opens none here. The
    // update banner asks the updater once at start.
    const known = ["client_log", "hide_to_tray", "close_all_live_views", "plugin:updater|check"];
    for (const c of calls) assert.ok(known.includes(c.command), c.command);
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
    const errors = h.pageErrors.length;
    await page.click(".topbar-right .btn-ghost");
    // A control error thrown in a later task of the page reaches the harness after any error of the click.
    await page.evaluate(() => setTimeout(() => {
      throw new Error("control after the tray button");
    }));
    await until(() => h.pageErrors.some((e) => e.includes("control after the tray button")), { what: "the control error" });
    assert.deepEqual(h.pageErrors.splice(errors), ["Error: control after the tray button"]);
    assert.equal(await page.evaluate(() => "__VANTREL__" in window), false);
    await shellShown(page);
    await context.close();
  });
});

