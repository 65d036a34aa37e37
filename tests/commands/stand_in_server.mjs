// A loopback HTTPS stand-in for the channel pages' web domain. Usage: node stand_in_server.mjs KEY CERT
// Prints its HTTPS port and, after a blank, the port of the same site over plain HTTP (which the browser
// caches, unlike a site whose certificate it had to ignore), then serves until its standard input closes.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";

const [keyFile, certFile] = process.argv.slice(2);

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

function answer(req, res) {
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
  if (req.url.startsWith("/frame")) {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><html><head></head><body>frame</body></html>");
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
  res.end(channelPage);
}

const secure = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, answer);
const plain = http.createServer(answer);
secure.listen(0, "127.0.0.1", () => {
  plain.listen(0, "127.0.0.1", () => {
    process.stdout.write(secure.address().port + " " + plain.address().port + "\n");
  });
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
