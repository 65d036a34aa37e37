// Page flows in Debian's Chromium against the built page and the fake backend: node e2e/run.mjs
// Every file of flows/ is one flow, run in name order against one harness; the last check looks at
// what all of them together made the browser do.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readdir } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { artefacts, start } from "./harness.mjs";
import { h, useHarness } from "./kit.mjs";

before(async () => {
  useHarness(await start());
  await mkdir(artefacts, { recursive: true });
});
after(async () => {
  await h?.stop();
});

const flowsDir = path.join(path.dirname(new URL(import.meta.url).pathname), "flows");
const only = process.env.VN_FLOWS?.split(",");
for (const f of (await readdir(flowsDir)).filter((f) => f.endsWith(".mjs")).sort()) {
  if (!only || only.some((o) => f.includes(o))) await import(pathToFileURL(path.join(flowsDir, f)).href);
}

if (!only) describe("all flows", () => {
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
    // The Lives page loads embedded players (frames whose address ends in the player flags) and the
    // channels' pictures from the addresses the live snapshot gives.
    const player = /[?&]autoplay=(1|true)&mute(d)?=(0|1|true|false)$/;
    const bad = [];
    for (const { method, url, type } of h.seen) {
      const u = new URL(url);
      if (u.protocol === "https:" && method === "GET" && ((type === "document" && player.test(url)) || type === "image")) continue;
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
