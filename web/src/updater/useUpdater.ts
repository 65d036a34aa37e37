// Keeps the program up to date: asks the host's updater for a newer version at start and every 15 minutes,
// and downloads and installs an announced one on request. Outside the desktop host nothing is asked.
// The updater's and the process plugin's page modules are fetched only inside the host, when first needed.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, isInsideHost } from "../bridge/core";
import type { DownloadEvent, Update } from "../bridge/updater";

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "uptodate" }
  | { status: "available"; version: string; notes: string | undefined }
  | { status: "downloading"; version: string; pct: number }
  | { status: "ready"; version: string }
  | { status: "error"; message: string };

export type UpdateStatus = UpdateState["status"];

export interface Updater {
  state: UpdateState;
  check(): Promise<void>;
  install(): Promise<void>;
  relaunch(): Promise<void>;
}

export const CHECK_INTERVAL_MS = 900_000;

// While a check, an announced update, a download or a finished download is pending, a tick does nothing.
const TICK_CHECKS: ReadonlySet<UpdateStatus> = new Set(["idle", "uptodate", "error"]);

export function useUpdater(enabled = true): Updater {
  const [state, setRawState] = useState<UpdateState>({ status: "idle" });
  const statusRef = useRef<UpdateStatus>("idle");
  const updateRef = useRef<Update | null>(null);
  // One token per mount: an answer that comes back after its mount ended is dropped, so that the double
  // mount of development mode never acts on two checks (and never starts two downloads).
  const mountRef = useRef<object | null>(null);

  const setState = useCallback((s: UpdateState) => {
    statusRef.current = s.status;
    setRawState(s);
  }, []);

  const check = useCallback(async () => {
    if (!isInsideHost()) {
      setState({ status: "uptodate" });
      return;
    }
    const mount = mountRef.current;
    const current = () => mount !== null && mountRef.current === mount;
    setState({ status: "checking" });
    try {
      const { check: askUpdater } = await import("../bridge/updater");
      const update = await askUpdater();
      if (!current()) return;
      if (update) {
        updateRef.current = update;
        setState({ status: "available", version: update.version, notes: update.body });
      } else {
        setState({ status: "uptodate" });
      }
    } catch (e) {
      if (!current()) return;
      // A failed check is never shown to the member; the next tick tries again.
      console.warn("[updater] check falhou (silenciado):", errorText(e));
      setState({ status: "uptodate" });
    }
  }, [setState]);

  const install = useCallback(async () => {
    const update = updateRef.current;
    if (!update) return;
    const mount = mountRef.current;
    const current = () => mount !== null && mountRef.current === mount;
    const version = update.version;
    let total = 0;
    let received = 0;
    setState({ status: "downloading", version, pct: 0 });
    const onEvent = (e: DownloadEvent) => {
      if (!current()) return;
      if (e.event === "Started") {
        total = e.data?.contentLength ?? 0;
      } else if (e.event === "Progress") {
        received += e.data?.chunkLength ?? 0;
        // Not capped: a server that sends more than it announced shows more than 100%.
        setState({ status: "downloading", version, pct: total !== 0 ? Math.round((received / total) * 100) : 0 });
      } else if (e.event === "Finished") {
        setState({ status: "ready", version });
      }
    };
    try {
      await update.downloadAndInstall(onEvent);
      if (current()) setState({ status: "ready", version });
    } catch (e) {
      if (current()) setState({ status: "error", message: errorText(e) });
    }
  }, [setState]);

  const relaunch = useCallback(async () => {
    if (!isInsideHost()) return;
    const mount = mountRef.current;
    try {
      const { relaunch: restart } = await import("../bridge/process");
      await restart();
    } catch (e) {
      // The program runs on with the installed files; say so instead of leaving a dead button.
      if (mount !== null && mountRef.current === mount) setState({ status: "error", message: errorText(e) });
    }
  }, [setState]);

  useEffect(() => {
    const mount = {};
    mountRef.current = mount;
    let timer: ReturnType<typeof setInterval> | undefined;
    if (enabled) {
      void check();
      timer = setInterval(() => {
        if (TICK_CHECKS.has(statusRef.current)) void check();
      }, CHECK_INTERVAL_MS);
    }
    return () => {
      clearInterval(timer);
      if (mountRef.current === mount) mountRef.current = null;
    };
  }, [enabled, check]);

  return { state, check, install, relaunch };
}
