// The page's one module for the community backend: origin, request helpers, every operation, the
// build flavor and the platform table.

import { version } from "../../../config/app.json";

export type PlatformKey = "kick" | "twitch" | "youtube";

export const PLATFORM_KEYS: readonly PlatformKey[] = ["kick", "twitch", "youtube"];

const DEFAULT_API_BASE = "https://api.vantrel.app";

/** Drops trailing slashes so that every path can be appended unchanged. */
export function normaliseBase(raw: string | undefined): string {
  const base = (raw ?? "").trim();
  return (base === "" ? DEFAULT_API_BASE : base).replace(/\/+$/, "");
}

export const API_BASE: string = normaliseBase(import.meta.env.VITE_API_BASE);

export const APP_VERSION: string = version;

export function isPlatformKey(v: unknown): v is PlatformKey {
  return typeof v === "string" && (PLATFORM_KEYS as readonly string[]).includes(v);
}

/** An unset build value means this edition's flavor; anything that is not a platform key means none. */
export function flavorFrom(raw: string | undefined): PlatformKey | null {
  if (raw === undefined) return "youtube";
  return isPlatformKey(raw) ? raw : null;
}

export const FLAVOR: PlatformKey | null = flavorFrom(import.meta.env.VITE_FLAVOR);

export function shownPlatformsFor(flavor: PlatformKey | null): PlatformKey[] {
  return flavor ? [flavor] : [...PLATFORM_KEYS];
}

export const SHOWN_PLATFORMS: readonly PlatformKey[] = shownPlatformsFor(FLAVOR);

export function isShownPlatform(p: unknown): boolean {
  return isPlatformKey(p) && SHOWN_PLATFORMS.includes(p);
}

export interface Platform {
  label: string;
  color: string;
  host: string;
  path(slug: string): string;
  channelUrl(slug: string): string;
}

const YOUTUBE_CHANNEL_ID = /^UC[\w-]{22}$/;

export function youtubePath(slug: string): string {
  return YOUTUBE_CHANNEL_ID.test(slug) ? `channel/${slug}` : `@${slug}`;
}

export const PLATFORMS: Record<PlatformKey, Platform> = {
  kick: {
    label: "Kick",
    color: "#53fc18",
    host: "kick.com",
    path: (slug) => slug,
    channelUrl: (slug) => `https://kick.com/${slug}`,
  },
  twitch: {
    label: "Twitch",
    color: "#9146ff",
    host: "twitch.tv",
    path: (slug) => slug,
    channelUrl: (slug) => `https://www.twitch.tv/${slug}`,
  },
  youtube: {
    label: "YouTube",
    color: "#ff0033",
    host: "youtube.com",
    path: youtubePath,
    channelUrl: (slug) => `https://www.youtube.com/${youtubePath(slug)}`,
  },
};

/**
 * Where a channel link goes: the record's own address when it is an http(s) address, else the
 * platform's channel address for the slug. Anything else from the backend (a script address, a
 * relative path, an object) never becomes a link.
 */
export function channelLink(platform: PlatformKey, slug: string, url: unknown): string {
  if (typeof url === "string" && /^https?:\/\/[^/\s]/i.test(url.trim())) return url.trim();
  return PLATFORMS[platform].channelUrl(slug);
}

export function playerUrl(embedUrl: string, flags: { autoplay: boolean; muted: boolean }, platform: string): string {
  const sep = embedUrl.includes("?") ? "&" : "?";
  if (platform === "youtube") {
    return `${embedUrl}${sep}autoplay=${flags.autoplay ? 1 : 0}&mute=${flags.muted ? 1 : 0}`;
  }
  return `${embedUrl}${sep}autoplay=${flags.autoplay}&muted=${flags.muted}`;
}

// ---- data shapes ----

export interface User {
  sub?: string | number;
  email?: string;
  name?: string;
  role?: string;
  plan?: string;
  country?: string;
}

export interface AuthReply {
  token?: string;
  user?: User;
  message?: string;
}

type Json = Record<string, unknown>;

/** Raised only by fetchMe when the backend no longer accepts the token. */
export class SessionInvalidError extends Error {
  constructor(message = "sessão inválida") {
    super(message);
    this.name = "SessionInvalidError";
  }
}

async function readJson(res: Response): Promise<Json> {
  try {
    const v: unknown = await res.json();
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {};
  } catch {
    return {};
  }
}

function replyError(body: Json, status: number): Error {
  return new Error(typeof body.error === "string" && body.error !== "" ? body.error : `HTTP ${status}`);
}

async function settle(res: Response): Promise<Json> {
  const body = await readJson(res);
  if (res.status < 200 || res.status > 299) throw replyError(body, res.status);
  return body;
}

function bearer(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

export async function apiPost(path: string, body: unknown, token?: string, opts: { keepalive?: boolean } = {}): Promise<Json> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) Object.assign(headers, bearer(token));
  const init: RequestInit = { method: "POST", headers, body: JSON.stringify(body) };
  if (opts.keepalive) init.keepalive = true;
  const res = await fetch(API_BASE + path, init);
  return settle(res);
}

export async function apiGet(path: string, token: string): Promise<Json> {
  const res = await fetch(API_BASE + path, { headers: bearer(token) });
  return settle(res);
}

/** Own request: status first, then a body that must be JSON. */
async function ownGet(path: string, token: string, failure: string): Promise<Json> {
  const res = await fetch(API_BASE + path, { headers: bearer(token) });
  if (!res.ok) throw new Error(failure);
  const v: unknown = await res.json();
  return v !== null && typeof v === "object" ? (v as Json) : {};
}

// ---- operations ----

export async function login(email: string, password: string): Promise<AuthReply> {
  return (await apiPost("/api/auth/login", { email, password })) as AuthReply;
}

export interface RegisterForm {
  email: string;
  name: string;
  password: string;
  country: string;
}

export async function register(form: RegisterForm): Promise<AuthReply> {
  const { email, name, password, country } = form;
  return (await apiPost("/api/auth/register", { email, name, password, country })) as AuthReply;
}

export async function fetchMe(token: string): Promise<{ user?: User }> {
  const res = await fetch(API_BASE + "/api/auth/me", { headers: bearer(token) });
  if (res.status === 401) throw new SessionInvalidError();
  if (!res.ok) throw new Error("backend indisponível");
  const v: unknown = await res.json();
  return v !== null && typeof v === "object" ? (v as { user?: User }) : {};
}

export interface HeartbeatBody {
  stream: unknown;
  viewers: number;
  appVersion: string;
  app?: string;
}

export async function sendHeartbeat(token: string, body: HeartbeatBody): Promise<{ token?: string }> {
  return (await apiPost("/api/heartbeat", body, token)) as { token?: string };
}

export async function fetchStanding(token: string): Promise<{ alert: number }> {
  try {
    const res = await fetch(API_BASE + "/api/me/standing", { headers: bearer(token) });
    if (!res.ok) return { alert: 0 };
    const v = (await res.json()) as { alert?: unknown } | null;
    // A count of warnings: anything but a whole number from 0 up (text, a fraction, a negative) is none.
    const alert = v?.alert;
    return { alert: typeof alert === "number" && Number.isInteger(alert) && alert >= 0 ? alert : 0 };
  } catch {
    return { alert: 0 };
  }
}

/** Sent while the page unloads; kept alive so that the engine does not drop it with the document. */
export async function sendOffline(token: string, platform?: PlatformKey | null): Promise<void> {
  await apiPost("/api/offline", platform ? { app: platform } : {}, token, { keepalive: true });
}

export async function fetchRanking(token: string): Promise<Json> {
  return ownGet("/api/ranking", token, "falha ao carregar ranking");
}

export async function fetchShowcase(token: string): Promise<boolean> {
  const v = await ownGet("/api/me/showcase", token, "falha ao ler vitrine");
  return !!v.showcase;
}

export async function setShowcase(token: string, on: boolean): Promise<void> {
  await apiPost("/api/me/showcase", { on }, token);
}

export async function setMaxViewers(token: string, platform: PlatformKey, max: number): Promise<void> {
  await apiPost("/api/me/max-viewers", { platform, max }, token);
}

export async function fetchPlatformStatus(token: string, platform: PlatformKey): Promise<Json & { platform: PlatformKey }> {
  const v = await ownGet(`/api/${platform}/me`, token, `falha ao consultar ${PLATFORMS[platform].label}`);
  return { ...v, platform };
}

export async function fetchConnectUrl(
  token: string,
  platform: PlatformKey,
  role: "showcase" | "watch" = "showcase",
): Promise<{ url?: string }> {
  const res = await fetch(`${API_BASE}/api/${platform}/connect?role=${role}`, { headers: bearer(token) });
  const body = await readJson(res);
  if (!res.ok) {
    const msg = typeof body.error === "string" && body.error !== "" ? body.error : `falha ao iniciar conexão ${PLATFORMS[platform].label}`;
    throw new Error(msg);
  }
  return body as { url?: string };
}

export async function fetchClaim(token: string, platform: PlatformKey): Promise<Json> {
  return apiGet(`/api/${platform}/claim`, token);
}

export async function submitClaim(token: string, platform: PlatformKey, channel: string): Promise<Json> {
  return apiPost(`/api/${platform}/claim`, { channel: channel.trim() }, token);
}

export async function verifyClaim(token: string, platform: PlatformKey): Promise<void> {
  await apiPost(`/api/${platform}/claim/verify`, {}, token);
}

export interface SwapsProfile {
  available: boolean;
  quantity: number;
  autoAccept: boolean;
  message: string;
}

export async function fetchSwapsProfile(token: string): Promise<Json> {
  return apiGet("/api/swaps/profile", token);
}

export async function saveSwapsProfile(token: string, profile: SwapsProfile): Promise<Json> {
  const { available, quantity, autoAccept, message } = profile;
  const res = await fetch(API_BASE + "/api/swaps/profile", {
    method: "PUT",
    headers: { "Content-Type": "application/json", ...bearer(token) },
    body: JSON.stringify({ available, quantity, autoAccept, message }),
  });
  // A refusal carries a JSON body too; it must not read as a save.
  if (!res.ok) throw replyError(await readJson(res), res.status);
  return (await res.json()) as Json;
}

export async function fetchAvailableSwaps(token: string, query = "", sort: "recent" | "qty" = "recent"): Promise<Json> {
  return apiGet(`/api/swaps/available?q=${encodeURIComponent(query)}&sort=${sort}`, token);
}

export async function proposeSwap(
  token: string,
  proposal: { targetId: unknown; quantity: number; message: string },
): Promise<void> {
  const { targetId, quantity, message } = proposal;
  await apiPost("/api/swaps", { targetId, quantity, message }, token);
}

export type SwapAction = "accept" | "decline" | "cancel" | "confirm" | "dispute";

export async function swapAction(token: string, id: string | number, action: SwapAction): Promise<void> {
  // The id comes from the backend's stream; encoded, it can only name a swap, never another path.
  await apiPost(`/api/swaps/${encodeURIComponent(String(id))}/${action}`, {}, token);
}

export async function fetchStats(token: string): Promise<Json> {
  return apiGet("/api/me/stats", token);
}

export async function changePassword(token: string, currentPassword: string, newPassword: string): Promise<void> {
  await apiPost("/api/me/password", { currentPassword, newPassword }, token);
}
