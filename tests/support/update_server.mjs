// A loopback update server over HTTPS, with a certificate from a test CA made at start (openssl). What it
// serves is laid down by the test as route files. Usage: node update_server.mjs <folder>
// Writes <folder>/ca.pem, prints its HTTPS port, the port of the same routes over plain HTTP (which no
// updater request may ever reach) and the port of an HTTP proxy that tunnels (CONNECT) to loopback ports
// only, separated by blanks, then serves until its standard input closes. The certificate names
// updates.test and updates.vantrel.app; clients reach the port through a connect-to mapping.
//
// A request for PATH is answered from <folder>/routes/<encodeURIComponent(PATH)>.json:
//   status (200), headers ({}), body (text) or body_file (bytes of a file),
//   length: "auto" (Content-Length of the body), "none" (chunked, no Content-Length) or a number to announce,
//   hold_at: bytes sent before the answer pauses until release_file exists (never, without one),
//   hang: true never answers at all, trickle_ms: sends the body one byte at a time, one every trickle_ms
//   milliseconds, raw: true writes status, headers and body straight to the socket
//   (with no length header but a number's: the announced length need not be the body's).
// No route: 404. Every request is appended to <folder>/requests.log as one JSON line {path, accept, plain},
// every tunnel of the proxy as {tunnel: "host:port"}.
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { join } from "node:path";

const dir = process.argv[2];
const run = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
run("req", "-x509", ...ec, "-days", "2", "-subj", "/CN=update test CA", "-keyout", join(dir, "ca.key"),
  "-out", join(dir, "ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE",
  "-addext", "keyUsage=critical,keyCertSign,cRLSign");
run("req", ...ec, "-subj", "/CN=updates.test", "-keyout", join(dir, "key.pem"), "-out", join(dir, "req.pem"));
writeFileSync(join(dir, "ext.cnf"),
  "subjectAltName=DNS:updates.test,DNS:updates.vantrel.app\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
run("x509", "-req", "-in", join(dir, "req.pem"), "-CA", join(dir, "ca.pem"), "-CAkey", join(dir, "ca.key"),
  "-CAcreateserial", "-days", "2", "-extfile", join(dir, "ext.cnf"), "-out", join(dir, "cert.pem"));
const tls = { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };

// Runs `then` once `file` exists; never without a file (an answer held for good).
function whenReleased(file, then) {
  if (!file) return;
  if (existsSync(file)) return then();
  setTimeout(() => whenReleased(file, then), 20);
}

function serve(req, res) {
  const path = new URL(req.url, "https://updates.test").pathname;
  appendFileSync(join(dir, "requests.log"), JSON.stringify({ path, accept: req.headers.accept ?? null, plain: !req.socket.encrypted }) + "\n");
  const file = join(dir, "routes", encodeURIComponent(path) + ".json");
  if (!existsSync(file)) {
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("no route");
    return;
  }
  const route = JSON.parse(readFileSync(file, "utf8"));
  if (route.hang) return;
  const body = route.body_file ? readFileSync(route.body_file) : Buffer.from(route.body ?? "");
  const headers = { ...(route.headers ?? {}) };
  const length = route.length ?? "auto";
  if (typeof length === "number") headers["content-length"] = String(length);
  else if (route.raw) { /* the headers stand as given */ }
  else if (length === "auto") headers["content-length"] = String(body.length);
  else headers["transfer-encoding"] = "chunked";
  const status = route.status ?? 200;
  if (route.raw) {
    const head = [`HTTP/1.1 ${status} X`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "connection: close"];
    res.socket.end(Buffer.concat([Buffer.from(head.join("\r\n") + "\r\n\r\n"), body]));
    return;
  }
  res.writeHead(status, headers);
  if (route.trickle_ms !== undefined) {
    res.flushHeaders();
    let sent = 0;
    const timer = setInterval(() => {
      if (sent >= body.length) {
        clearInterval(timer);
        res.end();
        return;
      }
      res.write(body.subarray(sent, sent + 1));
      sent += 1;
    }, route.trickle_ms);
    res.on("close", () => clearInterval(timer));
    return;
  }
  if (route.hold_at === undefined) {
    res.end(body);
    return;
  }
  res.flushHeaders();
  if (route.hold_at > 0) res.write(body.subarray(0, route.hold_at));
  whenReleased(route.release_file, () => res.end(body.subarray(route.hold_at)));
}

const secure = https.createServer(tls, serve);
const plain = http.createServer(serve);
const proxy = http.createServer((req, res) => {
  res.writeHead(405);
  res.end();
});
proxy.on("connect", (req, socket, head) => {
  appendFileSync(join(dir, "requests.log"), JSON.stringify({ tunnel: req.url }) + "\n");
  const [host, port] = req.url.split(":");
  if (host !== "127.0.0.1") return socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
  const upstream = net.connect(Number(port), host, () => {
    socket.write("HTTP/1.1 200 Connection established\r\nProxy-Agent: update-test\r\n\r\n");
    upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  upstream.on("error", () => socket.destroy());
  socket.on("error", () => upstream.destroy());
});
secure.listen(0, "127.0.0.1", () => {
  plain.listen(0, "127.0.0.1", () => {
    proxy.listen(0, "127.0.0.1", () => {
      process.stdout.write([secure, plain, proxy].map((s) => s.address().port).join(" ") + "\n");
    });
  });
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
