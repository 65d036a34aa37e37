// Page flow: the fake backend itself.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { h } from "../kit.mjs";

describe("fake backend", () => {
  it("answers a request it cannot read with 400 and keeps serving", async () => {
    const { hostname, port } = new URL(h.backend.url);
    const raw = (line) =>
      new Promise((resolve, reject) => {
        const chunks = [];
        const s = net.connect(Number(port), hostname, () => s.write(`${line}\r\nHost: x\r\nConnection: close\r\n\r\n`));
        const timer = setTimeout(() => {
          s.destroy();
          reject(new Error(`no reply to ${line}`));
        }, 10_000);
        s.on("data", (c) => chunks.push(c));
        s.on("error", reject);
        s.on("close", () => {
          clearTimeout(timer);
          resolve(Buffer.concat(chunks).toString("latin1").split("\r\n")[0]);
        });
      });
    for (const line of ["GET http://[ HTTP/1.1", "GET http://a:b:c/api/auth/me HTTP/1.1", "POST http://[/_control/reset HTTP/1.1"]) {
      assert.equal(await raw(line), "HTTP/1.1 400 Bad Request", line);
    }
    assert.equal(await raw("GET /api/auth/me HTTP/1.1"), "HTTP/1.1 401 Unauthorized");
  });
});

