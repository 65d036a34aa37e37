// The heartbeat worker's logic, apart from the worker's globals so that it can run on a test clock.

export type WorkerIn =
  | { type: "start"; base?: string; token?: string; appVersion?: string; app?: string; interval?: number }
  | { type: "token"; token?: string }
  | { type: "stop" };

export type WorkerOut =
  | { type: "ok" }
  | { type: "refreshed"; token: string }
  | { type: "gap"; sec: number }
  | { type: "fail"; msg: string };

export interface LoopDeps {
  fetch: typeof fetch;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  post(msg: WorkerOut): void;
}

const GAP_MS = 12_000;
const DEFAULT_INTERVAL = 5000;

export function createHeartbeatLoop(deps: LoopDeps): (msg: unknown) => void {
  let base = "";
  let token = "";
  let appVersion = "";
  let app = "";
  let timer: unknown = null;
  let lastTick: number | null = null;

  const stop = () => {
    if (timer !== null) deps.clearInterval(timer);
    timer = null;
  };

  const tick = async () => {
    const now = deps.now();
    if (lastTick !== null && now - lastTick > GAP_MS) deps.post({ type: "gap", sec: Math.round((now - lastTick) / 1000) });
    lastTick = now;
    const body: Record<string, unknown> = { stream: null, viewers: 0, appVersion };
    if (app) body.app = app;
    try {
      const res = await deps.fetch(base + "/api/heartbeat", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
      });
      if (res.status < 200 || res.status > 299) {
        deps.post({ type: "fail", msg: `HTTP ${res.status}` });
        return;
      }
      let reply: unknown = {};
      try {
        reply = await res.json();
      } catch {
        reply = {};
      }
      deps.post({ type: "ok" });
      const fresh = reply !== null && typeof reply === "object" ? (reply as { token?: unknown }).token : undefined;
      if (typeof fresh === "string" && fresh !== "") deps.post({ type: "refreshed", token: fresh });
    } catch (e) {
      const msg = e instanceof Error && e.message ? e.message : "erro";
      deps.post({ type: "fail", msg });
    }
  };

  const text = (v: unknown) => (typeof v === "string" ? v : "");

  return (raw: unknown) => {
    if (raw === null || typeof raw !== "object") return;
    const msg = raw as WorkerIn;
    if (msg.type === "start") {
      base = text(msg.base);
      token = text(msg.token);
      appVersion = text(msg.appVersion);
      app = text(msg.app);
      stop();
      lastTick = null;
      const every = typeof msg.interval === "number" && msg.interval > 0 ? msg.interval : DEFAULT_INTERVAL;
      void tick();
      timer = deps.setInterval(() => void tick(), every);
    } else if (msg.type === "token") {
      if (typeof msg.token === "string" && msg.token !== "") token = msg.token;
    } else if (msg.type === "stop") {
      stop();
    }
  };
}
