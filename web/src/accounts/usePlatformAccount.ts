// One controller per shown platform: polls the member's link status, runs the sign-in flows through the
// sign-in window and tells the page root when the players should reload.
import { useCallback, useEffect, useRef, useState } from "react";
import { fetchConnectUrl, fetchPlatformStatus, type PlatformKey } from "../api/api";
import { errorText, isInsideHost } from "../bridge/core";
import {
  checkedConnectUrl,
  clearSiteData,
  closeSignInWindow,
  closeSignInWindowLater,
  openInSignInWindow,
  openSignInWindow,
  openTab,
  SIGN_IN_DELAY,
  SIGN_IN_PAGES,
} from "./signInWindow";

export interface PlatformAccount {
  slug: string;
  avatar?: string | null;
  url?: string | null;
  pinned?: boolean;
  /** 0 or null: no cap. */
  maxViewers?: number | null;
}

/** A linked account as the shell hands it to the pages: with the platform it belongs to. */
export type ShellAccount = PlatformAccount & { platform: PlatformKey };

export interface WatchAccount {
  slug?: string;
  avatar?: string | null;
  url?: string | null;
  connectedAt?: unknown;
}

/** GET /api/<platform>/me with `platform` added; `account` and `watch` are objects or null. */
export interface PlatformStatus {
  connected?: boolean;
  account?: PlatformAccount | null;
  watch?: WatchAccount | null;
  oauthConfigured?: boolean;
  showcaseMode?: string;
  platform?: PlatformKey;
  [k: string]: unknown;
}

export interface AccountController {
  platform: PlatformKey;
  status: PlatformStatus | null;
  err: string;
  waiting: boolean;
  swapping: boolean;
  resetting: boolean;
  connect: () => Promise<void>;
  signIn: () => Promise<void>;
  startSwap: () => Promise<void>;
  cancelSwap: () => void;
  resetLogin: () => Promise<void>;
  refresh: () => Promise<void>;
}

export const POLL_WAITING_MS = 1_500;
export const POLL_IDLE_MS = 60_000;

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** A reply whose account or watch is no object has neither. */
function normalised(reply: Record<string, unknown>): PlatformStatus {
  const s: PlatformStatus = { ...reply };
  if ("account" in s && !isRecord(s.account)) s.account = null;
  if ("watch" in s && !isRecord(s.watch)) s.watch = null;
  return s;
}

/** Who is signed in for watching: `connectedAt` as text, else the slug; null without a watching account. */
export function watchIdentity(status: PlatformStatus | null): string | null {
  const w = status?.watch;
  if (!isRecord(w)) return null;
  if (w.connectedAt !== null && w.connectedAt !== undefined) return String(w.connectedAt);
  return w.slug === null || w.slug === undefined ? null : String(w.slug);
}

export function usePlatformAccount(token: string, platform: PlatformKey, onSignal: () => void): AccountController {
  const [status, setStatus] = useState<PlatformStatus | null>(null);
  const [err, setErr] = useState("");
  const [waiting, setWaitingState] = useState(false);
  const [swapping, setSwapping] = useState(false);
  const [resetting, setResetting] = useState(false);

  const r = useRef({
    alive: true,
    status: null as PlatformStatus | null,
    statusText: "",
    loadedOnce: false,
    prevConnected: null as boolean | null,
    /** undefined: wait for `connected`; null or text: wait for another watch identity. */
    baseline: undefined as string | null | undefined,
    waiting: false,
    gen: 0,
    issued: 0,
    applied: 0,
    timers: new Set<ReturnType<typeof setTimeout>>(),
    cancels: new Set<() => void>(),
    onSignal,
  });
  useEffect(() => {
    r.current.onSignal = onSignal;
  }, [onSignal]);

  useEffect(() => {
    const s = r.current;
    s.alive = true;
    return () => {
      s.alive = false;
      s.timers.forEach(clearTimeout);
      s.timers.clear();
      s.cancels.forEach((c) => c());
      s.cancels.clear();
    };
  }, []);

  const setWaiting = useCallback((on: boolean) => {
    r.current.waiting = on;
    setWaitingState(on);
  }, []);

  /** The players' reload signal, after the platform's delay. */
  const signal = useCallback(
    (delayed: boolean) => {
      const s = r.current;
      const ms = delayed ? SIGN_IN_DELAY[platform] : 0;
      if (ms <= 0) return s.onSignal();
      const t = setTimeout(() => {
        s.timers.delete(t);
        if (s.alive) s.onSignal();
      }, ms);
      s.timers.add(t);
    },
    [platform],
  );

  const poll = useCallback(async () => {
    const s = r.current;
    const seq = ++s.issued;
    let reply: Record<string, unknown>;
    try {
      reply = await fetchPlatformStatus(token, platform);
    } catch (e) {
      if (s.alive && seq > s.applied && !s.loadedOnce) setErr(errorText(e));
      return;
    }
    // Replies land in any order: one older than the last applied would bring back what is past.
    if (!s.alive || seq < s.applied) return;
    s.applied = seq;
    const text = JSON.stringify(reply);
    if (text !== s.statusText || s.status === null) {
      s.statusText = text;
      s.status = normalised(reply);
      setStatus(s.status);
    }
    s.loadedOnce = true;
    setErr("");

    const connected = reply.connected === true;
    if (connected && s.prevConnected === false) signal(true);
    s.prevConnected = connected;

    const id = watchIdentity(s.status);
    const hadBaseline = s.baseline !== undefined;
    const resultIn = hadBaseline ? id !== s.baseline : connected;
    if (resultIn && s.waiting) {
      s.baseline = undefined;
      s.gen++;
      setWaiting(false);
      if (hadBaseline) signal(true);
      if (isInsideHost()) {
        const cancel = closeSignInWindowLater(platform, SIGN_IN_DELAY[platform]);
        s.cancels.add(cancel);
      }
    }
  }, [token, platform, signal, setWaiting]);

  // At once, whenever `waiting` changes, on a timer and on focus; a new token restarts the cadence.
  useEffect(() => {
    void poll();
    const timer = setInterval(() => void poll(), waiting ? POLL_WAITING_MS : POLL_IDLE_MS);
    const onFocus = () => void poll();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [poll, waiting]);

  /** Opens the sign-in window and waits for its result; the window's own end also ends the wait. */
  const openWaiting = useCallback(
    async (url: string) => {
      const s = r.current;
      const n = ++s.gen;
      setWaiting(true);
      const endIfCurrent = () => {
        if (s.alive && s.gen === n && s.waiting) setWaiting(false);
      };
      try {
        await openSignInWindow(platform, url, endIfCurrent);
      } catch (e) {
        endIfCurrent();
        throw e;
      }
    },
    [platform, setWaiting],
  );

  const fail = useCallback((e: unknown) => {
    if (r.current.alive) setErr(errorText(e));
  }, []);

  const connect = useCallback(async () => {
    setErr("");
    try {
      const reply = await fetchConnectUrl(token, platform, "showcase");
      const url = checkedConnectUrl(reply.url, platform);
      r.current.baseline = undefined;
      if (isInsideHost()) await openWaiting(url);
      else openTab(url);
    } catch (e) {
      fail(e);
    }
  }, [token, platform, openWaiting, fail]);

  const signIn = useCallback(async () => {
    setErr("");
    setSwapping(false);
    try {
      const reply = await fetchConnectUrl(token, platform, "watch");
      const url = checkedConnectUrl(reply.url, platform);
      r.current.baseline = watchIdentity(r.current.status);
      if (isInsideHost()) await openWaiting(url);
      else openTab(url);
      signal(false);
    } catch (e) {
      fail(e);
    }
  }, [token, platform, openWaiting, signal, fail]);

  const startSwap = useCallback(async () => {
    setErr("");
    setSwapping(true);
    try {
      await openInSignInWindow(platform, SIGN_IN_PAGES[platform]);
    } catch (e) {
      fail(e);
    }
  }, [platform, fail]);

  const cancelSwap = useCallback(() => setSwapping(false), []);

  const resetLogin = useCallback(async () => {
    setErr("");
    setResetting(true);
    try {
      if (isInsideHost()) {
        await closeSignInWindow(platform);
        await clearSiteData(platform);
        signal(false);
      }
      setSwapping(true);
      await openInSignInWindow(platform, SIGN_IN_PAGES[platform]);
    } catch (e) {
      fail(e);
    } finally {
      if (r.current.alive) setResetting(false);
    }
  }, [platform, signal, fail]);

  return {
    platform,
    status,
    err,
    waiting,
    swapping,
    resetting,
    connect,
    signIn,
    startSwap,
    cancelSwap,
    resetLogin,
    refresh: poll,
  };
}
