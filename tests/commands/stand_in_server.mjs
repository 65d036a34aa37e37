// A loopback HTTPS stand-in for the channel pages' web domain. Usage: node stand_in_server.mjs KEY CERT
// Prints its port on the first line, then serves until its standard input closes.
import fs from "node:fs";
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

const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  if (req.url.startsWith("/hang")) return; // never answers: a page that never loads
  if (req.url.startsWith("/frame")) {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><html><head></head><body>frame</body></html>");
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
  res.end(channelPage);
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(server.address().port + "\n");
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
