// A stand-in's HTTP proxy on the loopback, for a browser sent here by a proxy script: CONNECT, to any port, is
// tunnelled to the stand-in's HTTPS port; a request for a whole address is answered by its plain pages.
// Resolves to the proxy's port.
import http from "node:http";
import net from "node:net";

export function startProxy(httpsPort, plain) {
  const proxy = http.createServer((req, res) => {
    if (!plain) {
      res.writeHead(502);
      res.end();
      return;
    }
    // The page sees the path it asked for, as a server asked directly does.
    try {
      const url = new URL(req.url);
      req.url = url.pathname + url.search;
    } catch {}
    plain(req, res);
  });
  proxy.on("connect", (req, socket, head) => {
    const up = net.connect(httpsPort, "127.0.0.1", () => {
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length > 0) up.write(head);
      up.pipe(socket);
      socket.pipe(up);
    });
    up.on("error", () => socket.destroy());
    socket.on("error", () => up.destroy());
  });
  return new Promise((resolve) => proxy.listen(0, "127.0.0.1", () => resolve(proxy.address().port)));
}
