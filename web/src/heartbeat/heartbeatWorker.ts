/// <reference lib="webworker" />
// Keeps the presence heartbeat going on its own thread, so a busy page never delays it.
import { createHeartbeatLoop } from "./heartbeatLoop";

const scope = self as unknown as DedicatedWorkerGlobalScope;

const handle = createHeartbeatLoop({
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  post: (msg) => scope.postMessage(msg),
});

scope.onmessage = (e: MessageEvent) => handle(e.data);
