// Page flow: the top bar fits the window at every width the window allows, in every language.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { h, member, shellShown } from "../kit.mjs";

const WIDTHS = [760, 781, 820, 855, 860, 880, 1000, 1100, 1600];

/** What overflows: the document wider than the window, or a top-bar item reaching past its right edge. */
const overflow = () => {
  const w = window.innerWidth;
  const out = [];
  if (document.documentElement.scrollWidth > w) out.push(`document ${document.documentElement.scrollWidth}`);
  for (const el of document.querySelectorAll(".topbar-logo, .topnav button, .conn, .topbar-right .btn, .me-btn .avatar, .app-ver")) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > w - 1 || r.left < 0)) out.push(`${el.className} ${Math.round(r.left)}-${Math.round(r.right)}`);
  }
  return out;
};

/** The tab labels: each shown whole, or given way to its icon with the label as the button's tooltip. */
const labels = () =>
  [...document.querySelectorAll(".topnav > button")].map((b) => {
    const l = b.querySelector(".lbl");
    const shown = l.getClientRects().length > 0 && getComputedStyle(l).visibility !== "hidden";
    const lr = l.getBoundingClientRect();
    const br = b.getBoundingClientRect();
    const whole = l.scrollWidth <= l.clientWidth && lr.left >= br.left && lr.right <= br.right && !l.textContent.endsWith("…");
    return { shown, whole, titled: b.title === l.textContent };
  });

describe("top bar widths", () => {
  it("fits at 760 to 1600 px in Portuguese, English and Spanish, with the swaps badge and every connection text", async () => {
    // The widest bar: a two-digit Tradeloop count and a long member name.
    const active = Array.from({ length: 12 }, (_, i) => ({ id: `w${i}`, status: "pending", role: "target", otherName: "x", quantity: 1 }));
    h.control.setSwaps({ active, history: [], disputes: [] });
    try {
      for (const [locale, connecting, offline] of [
        ["pt-BR", "Conectando…", "Sem conexão"],
        ["en-US", "Connecting…", "Offline"],
        ["es-ES", "Conectando…", "Sin conexión"],
      ]) {
        const m = member({ name: "Maria Fernanda de Albuquerque" });
        const token = m.token();
        const release = h.control.rule({ method: "POST", path: "/api/heartbeat", token, status: 500, body: {}, hold: true, times: Infinity });
        const { page, context } = await h.open({ token, locale });
        // The page's own clock, stopped, so the grace before "offline" is run rather than waited for.
        await page.clock.install();
        await page.reload();
        await page.clock.pauseAt(Date.now() + 1_000);
        await shellShown(page);
        await page.locator(".nav-badge").filter({ hasText: "12" }).waitFor();
        for (const [text, step] of [
          [connecting, null],
          [offline, release],
        ]) {
          if (step) {
            const failed = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/heartbeat" && r.status() === 500);
            step();
            await failed;
            await page.clock.runFor(16_000);
          }
          await page.locator(".conn").filter({ hasText: text }).waitFor();
          for (const width of WIDTHS) {
            await page.setViewportSize({ width, height: 720 });
            assert.deepEqual(await page.evaluate(overflow), [], `${locale} "${text}" at ${width} px`);
            assert.equal(await page.locator(".app-ver").isVisible(), width > 780, `version at ${width} px`);
            // Labels all shown and whole, or all given way to their icons; always from 1000 px up (there the
            // tray label and the member's name have made room), never at 780 px and below.
            // The page measures the bar again once the window's new width is laid out: wait for it to settle.
            const settled = (ts) => ts.every((l) => (l.shown ? l.whole : l.titled)) && new Set(ts.map((l) => l.shown)).size === 1;
            const tabs = await until(async () => {
              const ts = await page.evaluate(labels);
              return settled(ts) ? ts : null;
            }, { timeout: 5_000, what: `${locale} tab labels at ${width} px` }).catch(() => page.evaluate(labels));
            const shown = tabs.filter((l) => l.shown).length;
            assert.ok(shown === 0 || shown === tabs.length, `${locale} at ${width} px: ${shown} of ${tabs.length} labels`);
            if (width >= 1000) assert.equal(shown, tabs.length, `${locale}: tab labels at ${width} px`);
            if (width <= 780) assert.equal(shown, 0, `${locale}: tab labels at ${width} px`);
            for (const l of tabs) assert.ok(l.shown ? l.whole : l.titled, `${locale} at ${width} px: ${JSON.stringify(tabs)}`);
          }
        }
        await page.setViewportSize({ width: 781, height: 720 });
        await page.screenshot({ animations: "disabled", path: path.join(artefacts, `topbar-781-${locale}.png`), clip: { x: 0, y: 0, width: 781, height: 56 } });
        await context.close();
      }
    } finally {
      h.control.setSwaps({ active: [], history: [], disputes: [] });
    }
  });
});
