// The built program with the Lives page playing, as a member has it: signed in against the fake backend, 8
// YouTube channels in embedded players and 4 live views opened through the host's own page command, all 12
// playing a stand-in video (a WebM clip that Debian's Chromium records from an animated canvas at the start).
// For this build's program and, when VN_BENCH_BASELINE_PROGRAM names one, an earlier build's, in interleaved
// rounds (the order turned every round), one program at a time on a private Xvfb with openbox:
//  - the footprint once the page has played for a while: the resident pages of the program's whole process tree,
//    each counted once (also printed: memory private to each process, Private_Clean + Private_Dirty, summed),
//    and the number of processes;
//  - the processor time of that tree over the next minute while all 12 play.
// Ratios are taken round by round, so load from neighbours on a shared machine falls on both programs.
// Exits non-zero when a goal against the baseline is missed; without a baseline it prints the figures only.
//   VN_BENCH_LIVES_ROUNDS (5), VN_BENCH_LIVES_SETTLE_S (20) and VN_BENCH_LIVES_CPU_S (60) shorten a quick run.
import { execFileSync, spawn } from "node:child_process";
import https from "node:https";
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { liveSnapshot, youtubeChannel } from "../../tests/fake-backend/lives.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const webRequire = createRequire(path.join(root, "web/package.json"));
const { chromium } = webRequire("playwright-core");
const WebSocket = globalThis.WebSocket ?? webRequire("undici").WebSocket;

const ROUNDS = Number(process.env.VN_BENCH_LIVES_ROUNDS ?? 5);
const SETTLE_S = Number(process.env.VN_BENCH_LIVES_SETTLE_S ?? 20);
const CPU_S = Number(process.env.VN_BENCH_LIVES_CPU_S ?? 60);
const FOOTPRINT_GOAL = 0.85;
const CPU_GOAL = 1.05;
const EMBEDDED = 8;
const LIVE_VIEWS = 4;
const API_HOST = "api.vantrel.app";
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// The environment entry that sends the updater to a closed port, as the tests' own helper names it.
const updateRoute = (() => {
  const header = readFileSync(path.join(root, "tests/support/no_update_server.h"), "utf8");
  const value = (name) => new RegExp(`${name} = "([^"]+)"`).exec(header)[1];
  return [value("kUpdateRouteVariable"), value("kClosedUpdateRoute")];
})();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `cond` gives something other than a false value, or fails with `what` once `ms` have passed.
async function until(cond, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  let failure = "";
  for (;;) {
    let got;
    try {
      got = await cond();
    } catch (e) {
      failure = ` (last: ${e.message})`;
      got = undefined;
    }
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${failure}`);
    await sleep(200);
  }
}

const firstLine = (stream) =>
  new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    lines.once("line", (line) => {
      resolve(line);
      lines.close();
    });
    lines.once("close", () => reject(new Error("no line")));
  });

// A child of the bench, ended (and waited for) by `stop`.
function child(command, args, options) {
  const proc = spawn(command, args, options);
  const exited = new Promise((resolve) => {
    proc.once("exit", resolve);
    proc.once("error", resolve);
  });
  proc.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
    await exited;
  };
  return proc;
}

// ---- the stand-ins

// Four seconds of an animated canvas, recorded to WebM by Debian's Chromium.
async function recordClip(file) {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless=new", "--no-sandbox"], timeout: 60_000 });
  try {
    const page = await browser.newPage();
    const data = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 360;
      document.body.append(canvas);
      const g = canvas.getContext("2d");
      const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: "video/webm;codecs=vp8", videoBitsPerSecond: 1_500_000 });
      const chunks = [];
      recorder.ondataavailable = (e) => chunks.push(e.data);
      let n = 0;
      const draw = () => {
        g.fillStyle = `hsl(${(n * 3) % 360} 60% 30%)`;
        g.fillRect(0, 0, 640, 360);
        for (let i = 0; i < 12; i++) {
          g.fillStyle = `hsl(${(i * 30 + n * 5) % 360} 80% 60%)`;
          g.beginPath();
          g.arc(320 + 260 * Math.sin((n + i * 9) / 17), 180 + 150 * Math.cos((n + i * 7) / 23), 20 + i * 2, 0, 2 * Math.PI);
          g.fill();
        }
        g.fillStyle = "#fff";
        g.font = "48px sans-serif";
        g.fillText(`frame ${n++}`, 24, 60);
      };
      draw();
      const timer = setInterval(draw, 1000 / 30);
      recorder.start(500);
      await new Promise((resolve) => setTimeout(resolve, 4000));
      const stopped = new Promise((resolve) => (recorder.onstop = resolve));
      recorder.stop();
      await stopped;
      clearInterval(timer);
      const blob = new Blob(chunks, { type: "video/webm" });
      return new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result).split(",")[1]);
        reader.readAsDataURL(blob);
      });
    });
    writeFileSync(file, Buffer.from(data, "base64"));
  } finally {
    await browser.close();
  }
}

// The player pages of the embedded players and of the live views' channel pages.
async function startPlayerSite(clip) {
  const proc = child("node", [path.join(root, "tests/support/stand_in_server.mjs"), "player", clip], { stdio: ["pipe", "pipe", "inherit"] });
  const port = Number((await firstLine(proc.stdout)).split(" ")[0]);
  proc.stop = async () => {
    proc.stdin.end();
    await new Promise((resolve) => (proc.exitCode === null ? proc.once("exit", resolve) : resolve()));
  };
  return { port, stop: proc.stop };
}

// The fake backend behind HTTPS under the API's own name; its control operations go through the same port.
async function startBackend(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=stand-in", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const script = path.join(root, "tests/main/accounts_stand_in.mjs");
  const proc = child("node", [script, key, cert, API_HOST, "https://signin.vantrel.test"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = Number(await firstLine(proc.stdout));
  const control = (op, body = {}) =>
    new Promise((resolve, reject) => {
      const text = JSON.stringify(body);
      const req = https.request(
        { host: "127.0.0.1", port, method: "POST", path: `/_control/${op}`, rejectUnauthorized: false,
          headers: { host: API_HOST, "content-type": "application/json", "content-length": Buffer.byteLength(text) } },
        (res) => {
          let reply = "";
          res.on("data", (c) => (reply += c));
          res.on("end", () => (res.statusCode === 200 ? resolve(JSON.parse(reply)) : reject(new Error(`control ${op}: ${res.statusCode} ${reply}`))));
        },
      );
      req.on("error", reject);
      req.end(text);
    });
  const stop = async () => {
    proc.stdin.end();
    await new Promise((resolve) => (proc.exitCode === null ? proc.once("exit", resolve) : resolve()));
  };
  return { port, control, stop };
}

// An X server without a screen and a real window manager; the manager runs its start-up command once it
// has taken over the screen.
async function startDesktop() {
  const dir = mkdtempSync(path.join(tmpdir(), "vn-lives-desktop-"));
  const xvfb = child("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = `:${(await firstLine(xvfb.stdio[3])).trim()}`;
  const ready = path.join(dir, "ready");
  const wm = child("openbox", ["--sm-disable", "--startup", `touch ${ready}`], { env: { ...process.env, DISPLAY: display, HOME: dir }, stdio: "ignore" });
  await until(() => existsSync(ready), "the window manager", 30_000);
  return {
    display,
    async stop() {
      await wm.stop();
      await xvfb.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---- the browser's DevTools port: one connection, a session per evaluation

async function devtools(url) {
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error(`no DevTools connection at ${url}`));
  });
  let next = 1;
  const waiting = new Map();
  ws.onmessage = (e) => {
    const msg = JSON.parse(String(e.data));
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if (msg.error) w.reject(new Error(msg.error.message));
    else w.resolve(msg.result);
  };
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = next++;
      waiting.set(id, { resolve, reject });
      ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    });
  return {
    targets: async () => (await send("Target.getTargets")).targetInfos.filter((t) => t.type === "page"),
    // The value of an expression (promises awaited) in a page's top-level document.
    async evaluate(targetId, expression) {
      const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
      try {
        const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
        if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
        return r.result.value;
      } finally {
        await send("Target.detachFromTarget", { sessionId }).catch(() => {});
      }
    },
    close: () => ws.close(),
  };
}

// ---- the program's processes

function readProcesses() {
  const out = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmd = readFileSync(`/proc/${name}/cmdline`, "utf8");
      out.set(Number(name), { pid: Number(name), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), start: f[19], cmd });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The program and its descendants, and whatever names its folder (when one is given): the crash handler
// leaves the tree.
function tree(host, folder = null) {
  const all = readProcesses();
  const mine = new Set([host]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all.values()) {
      if (mine.has(p.pid) || !(mine.has(p.ppid) || (folder && p.cmd.includes(folder)))) continue;
      mine.add(p.pid);
      grew = true;
    }
  }
  return [...mine].filter((pid) => all.has(pid)).map((pid) => all.get(pid));
}

function privateKib(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    return field("Private_Clean") + field("Private_Dirty");
  } catch {
    return 0;
  }
}

// The resident pages of a set of processes, each physical page counted once, in KiB; null when the page frames
// cannot be read (only root sees them). A sum of unique set sizes leaves out what the processes share among
// themselves (the browser's program file, mapped by all of them); this keeps it, once.
function residentKib(pids) {
  const frames = new Set();
  const page = 4096n;
  for (const pid of pids) {
    let maps;
    let fd;
    try {
      maps = readFileSync(`/proc/${pid}/maps`, "utf8");
      fd = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue;
    }
    try {
      for (const line of maps.split("\n")) {
        if (!line || line.includes("[vsyscall]")) continue;
        const [from, to] = line.split(" ")[0].split("-").map((x) => BigInt(`0x${x}`));
        const count = Number((to - from) / page);
        const buf = Buffer.alloc(count * 8);
        let got = 0;
        try {
          got = readSync(fd, buf, 0, buf.length, Number((from / page) * 8n));
        } catch {
          continue;
        }
        for (let i = 0; i + 8 <= got; i += 8) {
          const e = buf.readBigUInt64LE(i);
          if (e >> 63n) frames.add(e & ((1n << 55n) - 1n));
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  if (frames.size === 0 || (frames.size === 1 && frames.has(0n))) return null;
  return frames.size * 4;
}

function kindOf(p, host) {
  if (p.pid === host) return "host";
  // A child of the browser writes its command line back as one text with blanks.
  const args = p.cmd.split(/[\0 ]/);
  const type = args.find((a) => a.startsWith("--type="))?.slice(7);
  const exe = path.basename(args[0]);
  if (exe.includes("crashpad") || type === "crashpad-handler") return "crash handler";
  if (!type) return exe === "chromium" ? "browser" : `other: ${exe}`;
  if (type === "utility") return `utility: ${args.find((a) => a.startsWith("--utility-sub-type="))?.slice(19) ?? "?"}`;
  return { "gpu-process": "GPU", renderer: "renderer", zygote: "zygote" }[type] ?? type;
}

// ---- one program, once

const PLAYER_REPORT = "(window.__player ? window.__player() : null)";
// The embedded players answer their parent's question by message.
const FRAME_REPORTS = `new Promise((resolve) => {
  const frames = [...document.querySelectorAll("iframe")];
  const got = new Map();
  const done = () => { removeEventListener("message", on); resolve(frames.map((f) => got.get(f.contentWindow) ?? { href: f.src, missing: true })); };
  const on = (e) => { if (e.data && e.data.player) { got.set(e.source, e.data.player); if (got.size === frames.length) done(); } };
  addEventListener("message", on);
  for (const f of frames) f.contentWindow.postMessage("player?", "*");
  setTimeout(done, 5000);
})`;

async function playerReports(cdp, main) {
  const reports = await cdp.evaluate(main, FRAME_REPORTS);
  for (const t of await cdp.targets()) if (t.targetId !== main) reports.push((await cdp.evaluate(t.targetId, PLAYER_REPORT)) ?? { href: t.url, missing: true });
  return reports;
}

// Every one of the 12 players decodes and draws new frames and moves on in time between two looks; the reports of
// the second look, or an error that names the players that did not.
async function allPlaying(cdp, main) {
  const before = new Map((await playerReports(cdp, main)).map((r) => [r.href, r]));
  await sleep(2000);
  const after = await playerReports(cdp, main);
  const stuck = after.filter((r) => {
    const b = before.get(r.href);
    return r.missing || !b || b.missing || r.paused || r.error || r.frames <= b.frames || r.drawn <= b.drawn || r.time === b.time;
  });
  if (after.length !== EMBEDDED + LIVE_VIEWS) return { error: `${after.length} players, not ${EMBEDDED + LIVE_VIEWS}` };
  if (stuck.length) return { error: `not playing: ${JSON.stringify(stuck)}` };
  return { reports: after, before };
}

async function runProgram(program, { backend, player, display }) {
  const home = mkdtempSync(path.join(tmpdir(), "vn-lives-footprint-"));
  const profile = path.join(home, "vantrel.youtube", "EBWebView");
  const to = (port) => ` 127.0.0.1:${port}`;
  const rules = [
    `MAP ${API_HOST}${to(backend.port)}`,
    ...["youtube.com", "*.youtube.com", "twitch.tv", "*.twitch.tv"].map((h) => `MAP ${h}${to(player.port)}`),
  ].join(",");
  // The backend and the players answer on loopback where the real ones are public addresses.
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    LOCALAPPDATA: home,
    DISPLAY: display,
    [updateRoute[0]]: updateRoute[1],
    VN_BROWSER_EXTRA_ARGS: `'--host-resolver-rules=${rules}' --ignore-certificate-errors --ip-address-space-overrides=127.0.0.1:${backend.port}=public,127.0.0.1:${player.port}=public --remote-debugging-port=0`,
  };
  if (process.env.VN_BROWSER) env.VN_BROWSER = process.env.VN_BROWSER;
  const host = child(program, [], { env, cwd: home, stdio: ["ignore", "ignore", "ignore"] });
  let cdp = null;
  try {
    const portFile = path.join(profile, "DevToolsActivePort");
    // The browser writes its port and its own path there once it listens.
    const [port, browserPath] = await until(() => {
      const lines = existsSync(portFile) ? readFileSync(portFile, "utf8").split("\n").filter(Boolean) : [];
      return lines.length === 2 && lines;
    }, "the DevTools port");
    cdp = await devtools(`ws://127.0.0.1:${port}${browserPath}`);
    const main = await until(async () => (await cdp.targets()).find((t) => t.url.startsWith("http://vantrel.localhost"))?.targetId, "the main window's page");
    await until(() => cdp.evaluate(main, "!!window.__VANTREL__ && document.readyState === 'complete'"), "the page's bridge");

    // Signed in, the setup guides put off, on screen: 8 embedded players.
    await backend.control("member", { email: "bench@example.com", name: "Bench" });
    const { token } = await backend.control("token", { email: "bench@example.com" });
    const channels = Array.from({ length: EMBEDDED }, (_, i) => youtubeChannel(`canal${i}`, { viewers: 100 - i, avatar: undefined, thumbnail: undefined }));
    await backend.control("live", liveSnapshot(channels));
    await cdp.evaluate(
      main,
      `localStorage.setItem('vn_desktop_token', ${JSON.stringify(token)}); localStorage.setItem('vn_lang', 'pt');` +
        ` localStorage.setItem('vn_setup_later', '{"kick":true,"twitch":true,"youtube":true}'); location.reload(); 1`,
    );
    await until(() => cdp.evaluate(main, `document.querySelectorAll('.mv-card').length === ${EMBEDDED}`), "the grid's cards");
    await until(
      () => cdp.evaluate(main, `(() => { const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Na tela'); if (b) b.click(); return !!b; })()`),
      "the On screen button",
    );
    await until(() => cdp.evaluate(main, `document.querySelectorAll('.mv-player iframe').length === ${EMBEDDED}`), "the embedded players");

    // 4 live views, opened and placed as the page of an edition with native channels does.
    const slugs = Array.from({ length: LIVE_VIEWS }, (_, i) => `vivo${i}`);
    await cdp.evaluate(
      main,
      `Promise.all(${JSON.stringify(slugs)}.map((slug) => window.__VANTREL__.invoke('open_live_view', { slug, url: 'https://www.twitch.tv/' + slug, muted: true }))).then(() => {
        const w = Math.floor((innerWidth - 50) / ${LIVE_VIEWS}), h = Math.round(w * 9 / 16);
        const rects = ${JSON.stringify(slugs)}.map((slug, i) => ({ slug, x: 10 + i * (w + 10), y: innerHeight - h - 10, w, h }));
        return window.__VANTREL__.invoke('set_live_view_rects', { rects });
      })`,
    );
    await until(async () => (await cdp.targets()).filter((t) => new URL(t.url).hostname.endsWith("twitch.tv")).length === LIVE_VIEWS, "the live views");
    let check = null;
    await until(async () => !(check = await allPlaying(cdp, main)).error, "all 12 players to play", 90_000).catch((e) => {
      throw new Error(`${e.message}: ${check?.error}`);
    });

    await sleep(SETTLE_S * 1000);
    const procs = tree(host.pid, home);
    const descendants = tree(host.pid).map((p) => p.pid);
    const outside = procs.filter((p) => !descendants.includes(p.pid)).map((p) => kindOf(p, host.pid));
    const kinds = new Map();
    let kib = 0;
    for (const p of procs) {
      const k = kindOf(p, host.pid);
      const uss = privateKib(p.pid);
      kib += uss;
      const e = kinds.get(k) ?? { n: 0, kib: 0 };
      kinds.set(k, { n: e.n + 1, kib: e.kib + uss });
    }
    const resident = residentKib(procs.map((p) => p.pid));
    const t0 = new Map(procs.map((p) => [`${p.pid}:${p.start}`, p.ticks]));
    const cpuStarted = Date.now();
    await sleep(CPU_S * 1000);
    const ticks = tree(host.pid, home).reduce((sum, p) => sum + p.ticks - (t0.get(`${p.pid}:${p.start}`) ?? 0), 0);
    const cpuSeconds = (Date.now() - cpuStarted) / 1000;
    const end = await allPlaying(cdp, main);
    if (end.error) throw new Error(`after the processor-time window: ${end.error}`);
    return { kib, resident, processes: procs.length, outside, kinds, cpu: ticks / CLOCK_TICKS / cpuSeconds, end: end.reports };
  } finally {
    cdp?.close();
    // The program first, as the member closes it; whatever of its tree is left then goes by force.
    const left = tree(host.pid, home);
    await Promise.race([host.stop(), sleep(15_000)]);
    for (let i = 0; i < 50; i++) {
      const now = readProcesses();
      const rest = [...left, ...tree(host.pid, home)].filter((p) => now.get(p.pid)?.start === p.start);
      if (rest.length === 0) break;
      for (const p of rest) {
        try {
          process.kill(p.pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
      await sleep(100);
    }
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- figures

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quartiles = (xs, d = 2) => {
  const s = sorted(xs);
  const at = (q) => s[Math.round(q * (s.length - 1))];
  return `${at(0.25).toFixed(d)}..${at(0.75).toFixed(d)}`;
};
const range = (xs, d = 2) => `${Math.min(...xs).toFixed(d)}..${Math.max(...xs).toFixed(d)}`;
const mib = (kib) => (kib / 1024).toFixed(1);
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const programs = [["this build", path.resolve(process.env.VN_BUILD_DIR ?? path.join(root, "build"), "src/main/vantrel-youtube")]];
if (process.env.VN_BENCH_BASELINE_PROGRAM) programs.push(["baseline", path.resolve(process.env.VN_BENCH_BASELINE_PROGRAM)]);
for (const [, program] of programs) {
  if (!existsSync(program)) {
    console.error(`lives footprint: no program at ${program}`);
    process.exit(1);
  }
}

console.log(`Lives page playing, ${EMBEDDED} embedded players and ${LIVE_VIEWS} live views of stand-in video, ${ROUNDS} interleaved rounds;`);
console.log(`footprint after ${SETTLE_S} s of play, processor time over the next ${CPU_S} s`);
for (const [name, program] of programs) console.log(`  ${name}: ${program}`);
const loadStart = loadavg();
const work = mkdtempSync(path.join(tmpdir(), "vn-lives-bench-"));
const runs = new Map(programs.map(([name]) => [name, []]));
let failed = false;
const stops = [];
try {
  const clip = path.join(work, "clip.webm");
  await recordClip(clip);
  const player = await startPlayerSite(clip);
  stops.push(player.stop);
  const backend = await startBackend(work);
  stops.push(backend.stop);
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? [...programs].reverse() : programs;
    for (const [name, program] of order) {
      const desktop = await startDesktop();
      try {
        const run = await runProgram(program, { backend, player, display: desktop.display });
        runs.get(name).push(run);
        console.log(
          `  round ${r + 1} ${name.padEnd(10)} ${run.resident === null ? "?" : mib(run.resident).padStart(7)} MiB resident (USS summed ${mib(run.kib)}) in ${run.processes} processes, ${(run.cpu * 100).toFixed(1).padStart(6)} % of a core; outside the tree, found by folder: ${run.outside.join(", ") || "none"}`,
        );
        console.log(
          `    frames decoded / drawn per player since it started: ${run.end.map((p) => `${p.frames}/${p.drawn}`).join(" ")}`,
        );
      } finally {
        await desktop.stop();
      }
    }
  }

  const summary = (name) => {
    const list = runs.get(name);
    const kib = list.map((x) => x.resident ?? x.kib);
    const cpu = list.map((x) => x.cpu * 100);
    console.log(
      `${name.padEnd(10)} footprint ${mib(median(kib))} MiB median (rounds ${range(kib.map((k) => k / 1024), 1)}), ${median(list.map((x) => x.processes))} processes;` +
        ` processor ${median(cpu).toFixed(1)} % of a core median (rounds ${range(cpu, 1)})`,
    );
  };
  console.log("");
  for (const [name] of programs) summary(name);

  if (programs.length > 1) {
    const mine = runs.get("this build");
    const base = runs.get("baseline");
    const ratio = (label, f, goal) => {
      const rs = mine.map((x, i) => f(x) / f(base[i]));
      const m = median(rs);
      console.log(`${label} this/baseline: ${m.toFixed(3)} median (middle half ${quartiles(rs, 3)}, rounds ${range(rs, 3)}), goal at most ${goal}: ${m <= goal ? "met" : "MISSED"}`);
      return m <= goal;
    };
    // The tree's resident pages where they can be read (as root), else its unique set sizes summed.
    const footprintMet = ratio("footprint", (x) => x.resident ?? x.kib, FOOTPRINT_GOAL);
    ratio("USS summed (no goal)", (x) => x.kib, Infinity);
    const cpuMet = ratio("processor time", (x) => x.cpu, CPU_GOAL);
    failed = !footprintMet || !cpuMet;
  }

  // Where the footprint lies, by kind of process (medians over the rounds), this build first.
  const all = [...runs.values()].flat();
  const kinds = [...new Set(all.flatMap((x) => [...x.kinds.keys()]))].sort();
  console.log(`\nby kind of process, medians over the rounds: processes and MiB, ${programs.map(([name]) => name).join(" | ")}`);
  for (const k of kinds) {
    const of = (x) => x.kinds.get(k) ?? { n: 0, kib: 0 };
    const cells = programs.map(([name]) => {
      const list = runs.get(name);
      return `${String(median(list.map((x) => of(x).n))).padStart(3)} ${mib(median(list.map((x) => of(x).kib))).padStart(8)}`;
    });
    console.log(`  ${k.padEnd(40)} ${cells.join("  | ")}`);
  }
} catch (e) {
  console.error(`lives footprint: ${e.stack ?? e}`);
  failed = true;
} finally {
  for (const stop of stops.reverse()) await stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(`load average at the start ${loadStart}, at the end ${loadavg()}`);
process.exit(failed ? 1 : 0);
