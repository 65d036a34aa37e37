// Builds the page against the fake backend, serves it from a loopback origin and drives Debian's
// Chromium through playwright-core. Everything binds port 0 and is torn down by `stop`.
import http from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";
import { startFakeBackend } from "../../tests/fake-backend/server.mjs";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const artefacts = path.join(webDir, "test-results");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

async function buildPage(outDir, apiBase, flavor) {
  const saved = { base: process.env.VITE_API_BASE, flavor: process.env.VITE_FLAVOR };
  process.env.VITE_API_BASE = apiBase;
  if (flavor === undefined) delete process.env.VITE_FLAVOR;
  else process.env.VITE_FLAVOR = flavor;
  try {
    await build({ root: webDir, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    for (const [k, v] of [["VITE_API_BASE", saved.base], ["VITE_FLAVOR", saved.flavor]]) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
}

function serve(dir) {
  const server = http.createServer(async (req, res) => {
    const p = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.join(dir, path.normalize(p).replace(/^(\.\.[/\\])+/, ""));
    let data;
    let type;
    try {
      data = await readFile(file);
      type = TYPES[path.extname(file)] ?? "application/octet-stream";
    } catch {
      // Like the host: any path that names no file answers the entry document.
      data = await readFile(path.join(dir, "index.html"));
      type = "text/html";
    }
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(data);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const FAKE_BRIDGE = () => {
  const calls = [];
  const listeners = new Map();
  let next = 1;
  window.__hostCalls = calls;
  window.__hostEmit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) l.handler(payload, id);
  };
  window.__hostListening = (event) => [...listeners.values()].some((l) => l.event === event);
  // Top-level windows by label, as the host keeps them: a duplicate label is refused, and a window that
  // goes away sends `window-destroyed` (before a close call answers).
  const windows = [{ label: "main" }];
  window.__hostWindows = windows;
  const destroy = (label) => {
    const i = windows.findIndex((w) => w.label === label);
    if (i < 0) return false;
    windows.splice(i, 1);
    window.__hostEmit("window-destroyed", label);
    return true;
  };
  window.__hostCloseWindow = destroy;
  const answer = (command, args) => {
    if (command === "plugin:window|get_all_windows") return windows.map((w) => w.label);
    if (command === "plugin:webview|create_webview_window") {
      const o = args.options;
      if (windows.some((w) => w.label === o.label)) throw `a webview with label \`${o.label}\` already exists`;
      windows.push({ ...o });
      return null;
    }
    if (command === "plugin:window|close" && !destroy(String(args.label))) throw `window not found: ${args.label}`;
    return null;
  };
  window.__VANTREL__ = {
    invoke(command, args) {
      calls.push({ command, args });
      // A test may answer commands itself (a refusal, a late answer): window.__hostReply returns the answer.
      if (window.__hostReply) return Promise.resolve().then(() => window.__hostReply(command, args));
      try {
        return Promise.resolve(answer(command, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(_event, id) {
      listeners.delete(id);
    },
  };
};

export async function start() {
  const backend = await startFakeBackend();
  const tmp = await mkdtemp(path.join(tmpdir(), "vn-page-"));
  const builds = {};
  const servers = [];
  for (const [name, flavor] of [
    ["youtube", undefined],
    ["none", "none"],
  ]) {
    const out = path.join(tmp, name);
    await buildPage(out, backend.url, flavor);
    const server = await serve(out);
    servers.push(server);
    builds[name] = `http://127.0.0.1:${server.address().port}`;
  }
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: false,
    args: [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
    ],
    timeout: 30_000,
  });

  const seen = []; // every request any page made: { method, url, type }
  const pageErrors = [];

  /** A fresh browser context with its own storage; options seed the token, the locale and a fake host, and `setup` prepares the context. */
  async function open({ build = "youtube", token = null, locale = "pt-BR", host = false, width = 1100, height = 720, init = [], setup } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, locale });
    if (token) {
      await context.addInitScript((t) => {
        // Only the page itself: player frames (error pages included) may not touch storage.
        if (window !== window.top) return;
        if (!sessionStorage.getItem("vn-seeded")) {
          localStorage.setItem("vn_desktop_token", t);
          sessionStorage.setItem("vn-seeded", "1");
        }
      }, token);
    }
    if (host) await context.addInitScript(FAKE_BRIDGE);
    for (const s of init) await context.addInitScript(s);
    // For what must be in place before the first request, such as routes.
    if (setup) await setup(context);
    context.on("request", (r) => seen.push({ method: r.method(), url: r.url(), type: r.resourceType() }));
    const page = await context.newPage();
    const logs = [];
    page.on("console", (m) => logs.push(m.text()));
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(builds[build] + "/");
    return { context, page, logs };
  }

  async function stop() {
    await browser.close().catch(() => {});
    await backend.close();
    for (const s of servers) await new Promise((r) => s.close(r));
    await rm(tmp, { recursive: true, force: true });
  }

  return { backend, control: backend.control, builds, open, seen, pageErrors, stop };
}

/** Polls `fn` until it returns a truthy value or the deadline passes. */
export async function until(fn, { timeout = 30_000, every = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}
