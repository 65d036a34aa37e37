// Session token storage and the rules that read the member from the token and the browser.
import type { User } from "../api/api";

export const TOKEN_KEY = "vn_desktop_token";
const SETUP_LATER_KEY = "vn_setup_later";

const STANDARD_B64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** The member read from the token's claims before the backend confirms it, or null. */
export function firstGuess(token: string | null | undefined, nowMs: number = Date.now()): User | null {
  if (!token) return null;
  const parts = token.split(".");
  if (parts.length < 2) return null;
  const mid = parts[1];
  if (!STANDARD_B64.test(mid)) return null;
  try {
    const padded = mid.replace(/=+$/, "") + "=".repeat((4 - (mid.replace(/=+$/, "").length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (claims === null || typeof claims !== "object" || Array.isArray(claims)) return null;
    const c = claims as Record<string, unknown>;
    const exp = Number(c.exp);
    if (c.exp !== undefined && exp !== 0 && exp * 1000 < nowMs) return null;
    return memberRecord(c);
  } catch {
    return null;
  }
}

/**
 * The member's fields from a reply or the token's claims, or null when there is no object. A field of
 * the wrong kind is left out, so that a malformed record can never break what the shell draws.
 */
export function memberRecord(v: unknown): User | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const c = v as Record<string, unknown>;
  const user: User = {};
  if (typeof c.sub === "string" || (typeof c.sub === "number" && Number.isFinite(c.sub))) user.sub = c.sub;
  for (const k of ["email", "name", "role", "plan", "country"] as const) {
    if (typeof c[k] === "string") user[k] = c[k];
  }
  return user;
}

/** The member of a sign-in or registration reply when it names one (an object with an id), else null. */
export function usableMember(v: unknown): User | null {
  const user = memberRecord(v);
  return user && user.sub !== undefined ? user : null;
}

/** The country part of a language tag such as pt-BR, or "??". */
export function countryFromLang(tag: string | null | undefined): string {
  const cc = (tag ?? "").slice(3, 5).toUpperCase();
  return cc === "" ? "??" : cc;
}

export function readToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

export function storeToken(token: string | null): void {
  try {
    if (token === null) localStorage.removeItem(TOKEN_KEY);
    else localStorage.setItem(TOKEN_KEY, token);
  } catch {
    // Storage refused: the session lasts until the page closes.
  }
}

export type SetupLater = Record<string, true>;

export function readSetupLater(): SetupLater {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(SETUP_LATER_KEY) ?? "{}");
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as SetupLater) : {};
  } catch {
    return {};
  }
}

export function writeSetupLater(map: SetupLater): void {
  try {
    localStorage.setItem(SETUP_LATER_KEY, JSON.stringify(map));
  } catch {
    // A failed write only brings the card back at the next start.
  }
}
