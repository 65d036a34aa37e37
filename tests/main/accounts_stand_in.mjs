// The fake backend and its stand-in sign-in site behind one loopback HTTPS port, for the real host: the
// browser reaches the API host and the sign-in hosts here through host-resolver rules or through its proxy
// (../support/stand_in_proxy.mjs), and the Host header picks the site.
// Usage: node accounts_stand_in.mjs KEY CERT API_HOST SIGN_IN_ORIGIN
// Prints the HTTPS port and, on a line of its own, its proxy's port, then serves until its standard input closes.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import { startFakeBackend } from "../fake-backend/server.mjs";
import { startProxy } from "../support/stand_in_proxy.mjs";

const [keyFile, certFile, apiHost, signInOrigin] = process.argv.slice(2);

const backend = await startFakeBackend();
// Connect addresses lead from the API host on to the sign-in site under its public name.
backend.control.accounts.setSignInOrigin(signInOrigin);

function forward(req, res) {
  const to = new URL(req.headers.host === apiHost ? backend.url : backend.signInUrl);
  const out = http.request(
    {
      host: to.hostname,
      port: to.port,
      method: req.method,
      path: req.url,
      headers: { ...req.headers, "x-forwarded-proto": "https" },
    },
    (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    },
  );
  out.on("error", () => {
    if (!res.headersSent) res.writeHead(502);
    res.end();
  });
  req.pipe(out);
}

const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, forward);
server.listen(0, "127.0.0.1", async () => {
  // Only the HTTPS site is served: a plain request through the proxy is refused.
  const proxyPort = await startProxy(server.address().port, null);
  process.stdout.write(server.address().port + "\n" + proxyPort + "\n");
});

process.stdin.resume();
process.stdin.on("end", async () => {
  server.closeAllConnections?.();
  server.close();
  await backend.close();
  process.exit(0);
});
