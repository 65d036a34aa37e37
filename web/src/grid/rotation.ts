// Rotation of a platform whose channels are expensive to play: only a few play at once, and every
// period the group is chosen anew by least screen time, so every channel gets its share.
import type { PlatformKey } from "../api/api";
import { compareText } from "./channels";

export interface RotationConfig {
  slots: number;
  periodMs: number;
}

export const ROTATION: Partial<Record<PlatformKey, RotationConfig>> = {
  twitch: { slots: 4, periodMs: 600_000 },
};

export const ENTRY_EXPIRY_MS = 86_400_000;

export const rotationStorageKey = (platform: string) => `vn_rotation_${platform}`;

export interface ScreenTime {
  /** Milliseconds spent in the active set, summed. */
  total: number;
  /** Epoch ms of the last accounting in which the channel was active. */
  last: number;
}

/** Keyed by channel key, which is backend text: a Map, so a key such as "__proto__" is just a key. */
export type ScreenTimeMap = Map<string, ScreenTime>;

export interface RotationState {
  /** Channel keys in the order in which they entered. */
  active: string[];
  /** Epoch ms of the last accounting; 0 = none yet. */
  lastAt: number;
  /** Epoch ms of the next change; 0 = none. */
  deadline: number;
}

export const START: RotationState = { active: [], lastAt: 0, deadline: 0 };

/** The stored map, without entries older than a day or without a numeric total. */
export function loadScreenTime(stored: string | null, now: number): ScreenTimeMap {
  const map: ScreenTimeMap = new Map();
  let v: unknown;
  try {
    v = JSON.parse(stored ?? "{}");
  } catch {
    return map;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return map;
  for (const [key, e] of Object.entries(v)) {
    if (e === null || typeof e !== "object") continue;
    const { total, last = 0 } = e as { total?: unknown; last?: unknown };
    if (typeof total !== "number" || !Number.isFinite(total) || typeof last !== "number" || !Number.isFinite(last)) continue;
    if (now - last >= ENTRY_EXPIRY_MS) continue;
    map.set(key, { total, last });
  }
  return map;
}

export function screenTimeText(map: ScreenTimeMap): string {
  // fromEntries defines own members, so no key can reach the object's prototype.
  return JSON.stringify(Object.fromEntries(map));
}

const entry = (map: ScreenTimeMap, key: string): ScreenTime => map.get(key) ?? { total: 0, last: 0 };

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);

/**
 * One rotation step over the present keys (server order). The active keys are credited with the time since
 * the last accounting (the map is updated in place); with `keep`, the active keys still present stay and
 * only free slots are filled, else the group is chosen anew. Candidates go by least total, then earliest
 * last, then key. The returned state keeps the old active list when nothing changed in it.
 */
export function rotationStep(
  state: RotationState,
  map: ScreenTimeMap,
  present: readonly string[],
  keep: boolean,
  now: number,
  cfg: RotationConfig,
): RotationState {
  if (state.lastAt !== 0) {
    // A clock that went back credits nothing rather than taking time away.
    const spent = Math.max(0, now - state.lastAt);
    for (const k of state.active) {
      const e = entry(map, k);
      map.set(k, { total: e.total + spent, last: now });
    }
  }
  const here = new Set(present);
  const kept = keep ? state.active.filter((k) => here.has(k)) : [];
  const keptSet = new Set(kept);
  const candidates = [...here]
    .filter((k) => !keptSet.has(k))
    .sort((a, b) => {
      const ea = entry(map, a);
      const eb = entry(map, b);
      return ea.total - eb.total || ea.last - eb.last || compareText(a, b);
    });
  const next = kept.concat(candidates.slice(0, Math.max(0, cfg.slots - kept.length)));
  let deadline = state.deadline;
  if (here.size > 0 && (!keep || deadline === 0)) deadline = now + cfg.periodMs;
  return { active: sameList(next, state.active) ? state.active : next, lastAt: now, deadline };
}

/**
 * The step at a deadline: with no more channels than slots the group stays and the deadline moves on;
 * else the least-watched channels, the outgoing group's new time included, form the next group.
 */
export function periodEnd(
  state: RotationState,
  map: ScreenTimeMap,
  present: readonly string[],
  now: number,
  cfg: RotationConfig,
): RotationState {
  if (new Set(present).size <= cfg.slots) {
    return { ...rotationStep(state, map, present, true, now, cfg), deadline: now + cfg.periodMs };
  }
  return rotationStep(state, map, present, false, now, cfg);
}

/** When the next change is shown: only while more channels wait than can play. */
export function nextAtOf(state: RotationState, presentCount: number, cfg: RotationConfig): number {
  return presentCount > cfg.slots ? state.deadline : 0;
}
