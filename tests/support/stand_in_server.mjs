// A loopback stand-in for foreign sites: one HTTPS server (the certificate it is given, or a fresh self-signed one)
// and one plain HTTP server with the same pages. Usage: node stand_in_server.mjs channel|probe
// Prints its HTTPS port, its HTTP port and its proxy's port (stand_in_proxy.mjs), blank-separated, then serves until
// its standard input closes. With VN_STAND_IN_KEY and VN_STAND_IN_CERT (PEM files) it serves that certificate
// instead of a fresh self-signed one.
//   node stand_in_server.mjs player CLIP   serves the player page with the WebM file CLIP as its video.
//   channel: the channel pages' web domain (a channel page, a page that never loads, a cacheable resource, a
//   page of words, a link and a field to be framed by another site, a page that plays a video).
//   probe: the same probe page on every path; it fakes YouTube's player element, tries the host's page
//   binding and reports to its parent.
//   player: a player page on every path, for an embedded player and a channel page alike: a muted video
//   that loops, and what it does now for whoever asks (a parent frame by message, or the page's own
//   window.__player()).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProxy } from "./stand_in_proxy.mjs";

const site = process.argv[2];

function selfSigned() {
  const dir = mkdtempSync(join(tmpdir(), "vn-stand-in-"));
  // An elliptic-curve key: made in a fraction of an RSA key's time, at every test's start.
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=stand-in", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")], { stdio: "ignore" });
  const made = { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
  rmSync(dir, { recursive: true, force: true });
  return made;
}
const tls = process.env.VN_STAND_IN_KEY && process.env.VN_STAND_IN_CERT
  ? { key: readFileSync(process.env.VN_STAND_IN_KEY), cert: readFileSync(process.env.VN_STAND_IN_CERT) }
  : selfSigned();

// A channel page in miniature: a player inside the scroll area, things the style sheet hides, and the
// three notices whose buttons count their clicks.
const channelPage = `<!doctype html>
<html><head><title>channel</title></head><body>
<nav class="top-nav">top</nav>
<div class="channel-root__scroll-area">
  <div id="with-player"><div data-a-target="video-player"><video muted></video></div></div>
  <div id="info">info</div>
</div>
<button data-a-target="content-classification-gate-overlay-start-watching-button">gate</button>
<button data-a-target="player-overlay-mature-accept">mature</button>
<button data-a-target="consent-banner-accept">consent</button>
<iframe src="/frame"></iframe>
<script>
  window.clicks = { gate: 0, mature: 0, consent: 0 };
  document.querySelectorAll("button").forEach(function (b) {
    b.addEventListener("click", function () { window.clicks[b.textContent] += 1; });
  });
</script>
</body></html>`;

let cacheableHits = 0;

function channel(req, res) {
  if (req.url.startsWith("/hang")) return; // never answers: a page that never loads
  if (req.url.startsWith("/cacheable")) {
    cacheableHits += 1;
    res.writeHead(200, { "content-type": "text/plain", "cache-control": "max-age=3600" });
    res.end("cached");
    return;
  }
  if (req.url.startsWith("/hits")) {
    res.writeHead(200, { "content-type": "text/plain", "cache-control": "no-store" });
    res.end(String(cacheableHits));
    return;
  }
  if (req.url.startsWith("/words-frame")) {
    // Words, a link and a text field at fixed places, to be right-clicked in a frame of another site; the keys it
    // gets are told to its parent, and once the parent asks, the next click selects its words.
    const at = (top) => `position:fixed;left:20px;top:${top}px;margin:0`;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(`<!doctype html><html lang="en"><body style="margin:0;background:#fff;font:24px sans-serif;color:#000">
<p id="words" style="${at(20)}">words to copy</p>
<a id="link" href="https://channels.example/watch/7" style="${at(100)}">a channel</a>
<input id="field" style="${at(180)};width:200px;height:24px">
<script>addEventListener("keydown", (e) => parent.postMessage({ key: e.key }, "*"));
let armed = false;
addEventListener("message", (e) => {
  if (e.data !== "select-on-click") return;
  armed = true;
  parent.postMessage({ armed: true }, "*");
});
addEventListener("click", () => {
  if (!armed) return;
  armed = false;
  getSelection().selectAllChildren(document.getElementById("words"));
  parent.postMessage({ selected: true }, "*");
});</script>
</body></html>`);
    return;
  }
  if (req.url.startsWith("/playing")) {
    // A muted video that plays without a file: a canvas drawn every frame, streamed into the video element. It
    // tells whoever asks (its own page, or a parent frame by message) whether it plays and how far it got.
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(`<!doctype html><html><body style="margin:0;background:#000;overflow:hidden">
<video muted autoplay playsinline style="width:100vw;height:100vh"></video>
<script>
const canvas = document.createElement("canvas");
canvas.width = 160;
canvas.height = 90;
const g = canvas.getContext("2d");
let n = 0;
(function draw() {
  g.fillStyle = "hsl(" + (n++ % 360) + ",80%,50%)";
  g.fillRect(0, 0, 160, 90);
  requestAnimationFrame(draw);
})();
const video = document.querySelector("video");
video.srcObject = canvas.captureStream(30);
video.play().catch(() => {});
window.__playing = () => ({ time: video.currentTime, paused: video.paused });
addEventListener("message", (e) => {
  if (e.data === "playing?" && e.source) e.source.postMessage({ playing: window.__playing() }, "*");
});
</script></body></html>`);
    return;
  }
  if (req.url.startsWith("/frame")) {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><html><head></head><body>frame</body></html>");
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
  res.end(channelPage);
}

const probePage = `<!doctype html><html><head><title>probe</title></head><body><div id="movie_player"></div><script>
const calls = [];
const player = document.getElementById("movie_player");
player.setPlaybackQualityRange = (a, b) => calls.push(["range", a, b, Math.round(performance.now())]);
player.setPlaybackQuality = (a) => calls.push(["quality", a, Math.round(performance.now())]);
const bridge = typeof window.__VANTREL__;
try { window.__vantrelInvoke(JSON.stringify({ id: 1, cmd: "echo", args: { from: location.href } })); } catch (e) {}
try { window.__vantrelInvoke(JSON.stringify({ id: 2, cmd: "plugin:window|get_all_windows", args: {} })); } catch (e) {}
function report() {
  let ls = null;
  try { ls = localStorage.getItem("yt-player-quality"); } catch (e) { ls = "blocked"; }
  const nav = performance.getEntriesByType("navigation")[0];
  const msg = { href: location.href, ls, calls, bridge, at: Math.round(performance.now()),
                response: nav ? Math.round(nav.responseStart) : 0 };
  window.__probe = msg;
  if (parent !== window) parent.postMessage(msg, "*");
}
report();
setInterval(report, 250);
</script></body></html>`;

function probe(req, res) {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(probePage);
}

const playerPage = `<!doctype html>
<html><head><title>player</title><style>
html,body{margin:0;height:100%;background:#000;overflow:hidden}#movie_player,video{width:100%;height:100%}
</style></head><body>
<div class="channel-root__scroll-area"><div id="movie_player" data-a-target="video-player">
<video src="/clip.webm" muted autoplay loop playsinline></video></div></div>
<script>
const video = document.querySelector("video");
video.play().catch(() => {});
// Frames handed to the compositor to be drawn: a player out of sight draws none.
let drawn = 0;
const count = () => {
  drawn += 1;
  video.requestVideoFrameCallback(count);
};
video.requestVideoFrameCallback(count);
window.__player = () => {
  const q = video.getVideoPlaybackQuality();
  return { href: location.href, time: video.currentTime, frames: q.totalVideoFrames, dropped: q.droppedVideoFrames,
           drawn, paused: video.paused, ready: video.readyState, error: video.error ? video.error.code : 0 };
};
addEventListener("message", (e) => {
  if (e.data === "player?" && e.source) e.source.postMessage({ player: window.__player() }, "*");
});
</script></body></html>`;

// The clip with byte ranges, as a media server answers a video element.
function player(req, res) {
  if (!req.url.startsWith("/clip.webm")) {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(playerPage);
    return;
  }
  const clip = readFileSync(process.argv[3]);
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  const head = { "content-type": "video/webm", "accept-ranges": "bytes", "cache-control": "max-age=3600" };
  if (!range) {
    res.writeHead(200, { ...head, "content-length": clip.length });
    res.end(clip);
    return;
  }
  const start = range[1] === "" ? Math.max(0, clip.length - Number(range[2])) : Number(range[1]);
  const end = range[1] !== "" && range[2] !== "" ? Math.min(Number(range[2]), clip.length - 1) : clip.length - 1;
  if (start > end) {
    res.writeHead(416, { "content-range": `bytes */${clip.length}` });
    res.end();
    return;
  }
  res.writeHead(206, { ...head, "content-length": end - start + 1, "content-range": `bytes ${start}-${end}/${clip.length}` });
  res.end(clip.subarray(start, end + 1));
}

const sites = { channel, probe, player };
const handler = sites[site];
if (!handler) {
  process.stderr.write(`stand-in: unknown site ${site}; one of ${Object.keys(sites).join(", ")}\n`);
  process.exit(2);
}
const secure = https.createServer(tls, handler);
const plain = http.createServer(handler);
secure.listen(0, "127.0.0.1", () => {
  plain.listen(0, "127.0.0.1", async () => {
    const proxyPort = await startProxy(secure.address().port, handler);
    process.stdout.write(secure.address().port + " " + plain.address().port + " " + proxyPort + "\n");
  });
});
// Ends with its parent: the test closes our standard input.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
