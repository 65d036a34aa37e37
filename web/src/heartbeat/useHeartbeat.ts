import { useEffect, useRef, useState } from "react";
import { API_BASE, APP_VERSION, FLAVOR, sendHeartbeat, sendOffline } from "../api/api";
import { clientLog } from "./clientLog";
import type { WorkerOut } from "./heartbeatLoop";

export type HbStatus = "idle" | "ok" | "error";

const FAIL_GRACE_MS = 15_000;
const OK_LOG_EVERY_MS = 60_000;

/**
 * Keeps the presence heartbeat running for the token and reports its health. The worker does the
 * beating; when it cannot run, the page's own timer takes over for the rest of the run.
 */
export function useHeartbeat(
  token: string | null | undefined,
  stream: unknown = null,
  interval = 5000,
  onToken?: (token: string) => void,
): HbStatus {
  const [status, setStatus] = useState<HbStatus>("idle");
  const streamRef = useRef(stream);
  const onTokenRef = useRef(onToken);
  useEffect(() => {
    streamRef.current = stream;
    onTokenRef.current = onToken;
  });

  useEffect(() => {
    if (!token) return;
    let live = true;
    let failTimer: ReturnType<typeof setTimeout> | null = null;
    let lastOkLog = 0;
    let worker: Worker | null = null;
    let fallbackTimer: ReturnType<typeof setInterval> | null = null;
    let inFallback = false;

    const handle = (msg: WorkerOut) => {
      if (!live || !msg || typeof msg !== "object") return;
      switch (msg.type) {
        case "ok": {
          if (failTimer) clearTimeout(failTimer);
          failTimer = null;
          setStatus("ok");
          const now = Date.now();
          if (now - lastOkLog > OK_LOG_EVERY_MS) {
            clientLog("hb ok");
            lastOkLog = now;
          }
          break;
        }
        case "refreshed":
          if (msg.token) onTokenRef.current?.(msg.token);
          break;
        case "gap":
          clientLog(`hb GAP ${msg.sec}s (timer travou)`);
          break;
        case "fail":
          clientLog(`hb FAIL: ${msg.msg}`);
          if (!failTimer) {
            failTimer = setTimeout(() => {
              failTimer = null;
              setStatus("error");
            }, FAIL_GRACE_MS);
          }
          break;
      }
    };

    const fallback = () => {
      if (inFallback || !live) return;
      inFallback = true;
      if (worker) {
        try {
          worker.terminate();
        } catch {
          // already gone
        }
        worker = null;
      }
      const beat = () => {
        const body = { stream: streamRef.current ?? null, viewers: 0, appVersion: APP_VERSION, ...(FLAVOR ? { app: FLAVOR } : {}) };
        sendHeartbeat(token, body).then(
          (reply) => {
            handle({ type: "ok" });
            if (reply && typeof reply.token === "string" && reply.token !== "") handle({ type: "refreshed", token: reply.token });
          },
          (e: unknown) => handle({ type: "fail", msg: e instanceof Error && e.message ? e.message : "erro" }),
        );
      };
      beat();
      fallbackTimer = setInterval(beat, interval);
    };

    try {
      worker = new Worker(new URL("./heartbeatWorker.ts", import.meta.url), { type: "module" });
    } catch {
      worker = null;
      fallback();
    }
    if (worker) {
      worker.onmessage = (e: MessageEvent) => handle(e.data as WorkerOut);
      worker.onerror = () => {
        if (!live || inFallback) return;
        clientLog("worker erro → fallback");
        fallback();
      };
      worker.postMessage({
        type: "start",
        base: API_BASE,
        token,
        appVersion: APP_VERSION,
        ...(FLAVOR ? { app: FLAVOR } : {}),
        interval,
      });
    }

    const onUnload = () => {
      sendOffline(token, FLAVOR).catch(() => {});
    };
    window.addEventListener("beforeunload", onUnload);

    return () => {
      live = false;
      if (worker) {
        try {
          worker.postMessage({ type: "stop" });
          worker.terminate();
        } catch {
          // already gone
        }
        worker = null;
      }
      if (fallbackTimer) clearInterval(fallbackTimer);
      if (failTimer) clearTimeout(failTimer);
      window.removeEventListener("beforeunload", onUnload);
    };
  }, [token, interval]);

  return status;
}
