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

/** The snapshot as text with its time left out, so that a repeated list compares equal. */
export function comparisonText(snap: LiveSnapshot): string {
  return JSON.stringify({ ...snap, ts: 0 });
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
