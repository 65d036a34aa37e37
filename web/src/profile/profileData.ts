// The profile's rules as plain functions: what a statistics reply may show, the linked accounts of the
// account controllers, and the password form's hint and readiness.
import type { PlatformKey } from "../api/api";
import type { AccountController } from "../accounts/usePlatformAccount";

export interface Stats {
  onlineHours: number;
  streamedHours: number;
  livesWatched: number;
  swapsCompleted: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A value the reply lacks, or one that is no number, shows as 0. */
export function readStats(v: unknown): Stats {
  const o = v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const num = (k: keyof Stats) => (finite(o[k]) ? o[k] : 0);
  return {
    onlineHours: num("onlineHours"),
    streamedHours: num("streamedHours"),
    livesWatched: num("livesWatched"),
    swapsCompleted: num("swapsCompleted"),
  };
}

export interface LinkedAccount {
  platform: PlatformKey;
  slug: string;
  avatar?: string;
  url?: string;
}

/** The channel each controller shows to the community, in controller order; controllers without one are skipped. */
export function linkedAccounts(plats: AccountController[]): LinkedAccount[] {
  const out: LinkedAccount[] = [];
  for (const c of plats) {
    const acc: unknown = c.status?.account;
    if (acc === null || typeof acc !== "object") continue;
    const a = acc as Record<string, unknown>;
    if (typeof a.slug !== "string" || a.slug === "") continue;
    const linked: LinkedAccount = { platform: c.platform, slug: a.slug };
    if (typeof a.avatar === "string" && a.avatar !== "") linked.avatar = a.avatar;
    if (typeof a.url === "string" && a.url !== "") linked.url = a.url;
    out.push(linked);
  }
  return out;
}

export const MIN_PASSWORD = 6;

export type PasswordHint = "tooShort" | "match" | "mismatch" | null;

/** The live hint under the password fields. */
export function passwordHint(next: string, confirm: string): PasswordHint {
  if (next === "" && confirm === "") return null;
  if (next.length < MIN_PASSWORD) return "tooShort";
  if (confirm === "") return null;
  return confirm === next ? "match" : "mismatch";
}

/** Ready to send: a current password, and a new one long enough that the confirmation repeats. */
export function passwordReady(current: string, next: string, confirm: string): boolean {
  return current !== "" && next.length >= MIN_PASSWORD && next !== "" && confirm === next;
}
