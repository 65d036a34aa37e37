// Page flows in Debian's Chromium against the built page and the fake backend: node e2e/run.mjs
// Every file of flows/ is one flow. The flows run in groups side by side (VN_FLOW_GROUPS, one unless given:
// beside the C++ tests more groups only slow those), each group in a process of its own against a harness of its
// own (backend, page builds, browser), its flows in name order. The last check of each group looks at what all of
// its flows together made the browser do.
// VN_FLOWS=a,b runs only the flows whose file names contain one of those, in this process.
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { artefacts, start } from "./harness.mjs";
import { h, useHarness } from "./kit.mjs";

const flowsDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "flows");
const flows = (await readdir(flowsDir)).filter((f) => f.endsWith(".mjs")).sort();
const only = process.env.VN_FLOWS?.split(",");
const group = process.env.VN_FLOW_GROUP;

if (!only && !group) {
  // Every flow: split over the groups by turns, each group's output printed whole once it has ended.
  const count = Math.max(1, Number(process.env.VN_FLOW_GROUPS ?? 1));
  const groups = Array.from({ length: count }, (_, i) => flows.filter((_, j) => j % count === i)).filter((g) => g.length);
  const ran = await Promise.all(
    groups.map(
      (g, i) =>
        new Promise((resolve) => {
          const child = spawn(process.execPath, [fileURLToPath(import.meta.url)], {
            env: { ...process.env, VN_FLOW_GROUP: g.join(",") },
            stdio: ["ignore", "pipe", "pipe"],
          });
          let out = "";
          child.stdout.on("data", (d) => (out += d));
          child.stderr.on("data", (d) => (out += d));
          child.on("close", (code, signal) => resolve({ i, g, out, ok: code === 0 && !signal }));
        }),
    ),
  );
  for (const { i, g, out } of ran) process.stdout.write(`# flow group ${i + 1}: ${g.join(" ")}\n${out}`);
  const failed = ran.filter((r) => !r.ok).map((r) => r.i + 1);
  if (failed.length) console.error(`e2e: flow group(s) ${failed.join(", ")} failed`);
  process.exit(failed.length ? 1 : 0);
}

before(async () => {
  useHarness(await start());
  await mkdir(artefacts, { recursive: true });
});
after(async () => {
  await h?.stop();
});

const chosen = (only ?? group.split(",")).filter(Boolean);
for (const f of flows) {
  if (chosen.some((o) => f.includes(o))) await import(pathToFileURL(path.join(flowsDir, f)).href);
}

if (group) describe("all flows", () => {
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
      ["GET", /^\/oauth\/start$/],
      ["GET", /^\/avatars\/\d+\.svg$/],
    ];
    const pages = Object.values(h.builds);
    const backend = new URL(h.backend.url).origin;
    const signIn = new URL(h.backend.signInUrl).origin;
    // The Lives page loads embedded players (frames whose address ends in the player flags) and the
    // channels' pictures from the addresses the live snapshot gives.
    const player = /[?&]autoplay=(1|true)&mute(d)?=(0|1|true|false)$/;
    const bad = [];
    for (const { method, url, type } of h.seen) {
      const u = new URL(url);
      if (u.protocol === "https:" && method === "GET" && ((type === "document" && player.test(url)) || type === "image")) continue;
      if (u.origin === signIn) {
        if (method !== "GET" || !/^\/(signin(\/done)?|favicon\.ico)$/.test(u.pathname)) bad.push(`${method} ${url}`);
      } else if (pages.includes(u.origin)) {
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
