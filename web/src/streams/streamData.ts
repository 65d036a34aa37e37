import { API_BASE, FLAVOR, type PlatformKey } from "../api/api";

export interface Channel {
  key?: string;
  platform: PlatformKey;
  slug: string;
  displayName?: string;
  avatar?: string;
  title?: string;
  viewers?: number;
  thumbnail?: string;
  embedUrl?: string;
  channelUrl?: string;
}

export interface LiveSnapshot {
  ts: number;
  source: string;
  totalOnline: number;
  liveCount: number;
  channels: Channel[];
}

export interface SwapRecord {
  id: string | number;
  status: "pending" | "accepted" | "completed" | "declined" | "cancelled" | "disputed";
  role: "requester" | "target";
  iConfirmed?: boolean;
  quantity?: number;
  message?: string;
  other?: { name?: string; avatar?: string; platform?: PlatformKey; slug?: string };
}

export interface SwapsState {
  active: SwapRecord[];
  history: SwapRecord[];
  disputes: SwapRecord[];
}

export const EMPTY_SNAPSHOT: LiveSnapshot = { ts: 0, source: "", totalOnline: 0, liveCount: 0, channels: [] };
export const EMPTY_SWAPS: SwapsState = { active: [], history: [], disputes: [] };

export function liveStreamUrl(token: string, flavor: PlatformKey | null = FLAVOR, base = API_BASE): string {
  const platform = flavor ? `&platform=${flavor}` : "";
  return `${base}/api/live/stream?v=2${platform}&token=${encodeURIComponent(token)}`;
}

export function swapsStreamUrl(token: string, base = API_BASE): string {
  return `${base}/api/swaps/stream?token=${encodeURIComponent(token)}`;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** A snapshot from message data, or null for data the page cannot use. */
export function parseSnapshot(data: string): LiveSnapshot | null {
  try {
    const v: unknown = JSON.parse(data);
    return isObject(v) && Array.isArray(v.channels) ? (v as unknown as LiveSnapshot) : null;
  } catch {
    return null;
  }
}

/** True when two values read from JSON say the same, whatever the order of their keys. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  for (const k of keys) {
    const v = y[k];
    if (x[k] === v ? v === undefined && !Object.hasOwn(y, k) : !sameJson(x[k], v)) return false;
  }
  return true;
}

/**
 * The snapshot to publish after `shown`, or null when it says what `shown` says but for its time. A record
 * equal to the one at its place in `shown` is that same object, so the page can pass over unchanged
 * records by identity instead of reading each one again.
 */
export function nextSnapshot(shown: LiveSnapshot | null, next: LiveSnapshot): LiveSnapshot | null {
  if (!shown) return next;
  const old = shown.channels;
  let same = old.length === next.channels.length;
  const channels = next.channels.map((r: unknown, i) => {
    if (i < old.length && sameJson(old[i], r)) return old[i];
    same = false;
    return r as Channel;
  });
  if (same && sameJson({ ...shown, ts: 0, channels: 0 }, { ...next, ts: 0, channels: 0 })) return null;
  return { ...next, channels };
}

export function parseSwaps(data: string): SwapsState | null {
  try {
    const v: unknown = JSON.parse(data);
    if (!isObject(v)) return null;
    const lists = [v.active, v.history, v.disputes];
    return lists.every(Array.isArray) ? (v as unknown as SwapsState) : null;
  } catch {
    return null;
  }
}
