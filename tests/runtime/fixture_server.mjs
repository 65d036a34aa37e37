// A loopback stand-in for foreign sites: one HTTP and one HTTPS server (self-signed certificate made with
// openssl in a temporary folder). Prints "ports <http> <https>" and serves the same probe page on every path.
// The page fakes YouTube's player element, tries the host's page binding and reports to its parent.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

const dir = mkdtempSync(join(tmpdir(), "vn-fixture-"));
execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=fixture",
  "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")], { stdio: "ignore" });
const tls = { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
rmSync(dir, { recursive: true, force: true });

const page = `<!doctype html><html><head><title>probe</title></head><body><div id="movie_player"></div><script>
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

const handler = (req, res) => {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(page);
};
const plain = http.createServer(handler);
const secure = https.createServer(tls, handler);
plain.listen(0, "127.0.0.1", () => {
  secure.listen(0, "127.0.0.1", () => {
    process.stdout.write(`ports ${plain.address().port} ${secure.address().port}\n`);
  });
});
// Ends with its parent: the test closes our standard input.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
