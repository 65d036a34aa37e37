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

/** The backend's own `error` text of a reply, when it has one. */
function backendText(body: Json): string | undefined {
  return typeof body.error === "string" && body.error !== "" ? body.error : undefined;
}

/** What a request rejects with when the backend answers with a status outside 2xx. */
type Refusal =
  /** The backend's own `error` text, else `otherwise` ("HTTP <status>" when not given). */
  | { kind: "backend"; otherwise?: string }
  /** This text whatever the reply says; the reply's body is not waited for. A 401 may mean the session is gone. */
  | { kind: "fixed"; text: string; sessionOn401?: boolean };

interface BackendRequest {
  path: string;
  /** Without a method the request is a GET; a POST or PUT sends `body` as JSON. */
  method?: "POST" | "PUT";
  body?: unknown;
  /** Sent as a bearer token when given, even an empty one. */
  token?: string;
  keepalive?: boolean;
  refusal?: Refusal;
  /**
   * A success's body must be JSON, else the request fails with the parser's error, and it comes back as it
   * was parsed. Otherwise anything but a JSON object reads as an empty object.
   */
  strictJson?: boolean;
}

async function lenientJson(res: Response): Promise<Json> {
  try {
    const v: unknown = await res.json();
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {};
  } catch {
    return {};
  }
}

async function refusalError(res: Response, refusal: Refusal): Promise<Error> {
  if (refusal.kind === "fixed") {
    return refusal.sessionOn401 && res.status === 401 ? new SessionInvalidError() : new Error(refusal.text);
  }
  return new Error(backendText(await lenientJson(res)) ?? refusal.otherwise ?? `HTTP ${res.status}`);
}

/** Every request to the backend goes through here; a network failure rejects with the engine's own error. */
async function request(req: BackendRequest & { strictJson: true }): Promise<unknown>;
async function request(req: BackendRequest): Promise<Json>;
async function request(req: BackendRequest): Promise<unknown> {
  const headers: Record<string, string> = {};
  if (req.method) headers["Content-Type"] = "application/json";
  if (req.token !== undefined) headers.Authorization = `Bearer ${req.token}`;
  const init: RequestInit = req.method ? { method: req.method, headers, body: JSON.stringify(req.body) } : { headers };
  if (req.keepalive) init.keepalive = true;
  const res = await fetch(API_BASE + req.path, init);
  if (!res.ok) throw await refusalError(res, req.refusal ?? { kind: "backend" });
  return req.strictJson ? res.json() : lenientJson(res);
}

/** A body parsed as JSON as an object to read fields from: lists stay as they are, anything else is empty. */
function asObject(v: unknown): Json {
  return v !== null && typeof v === "object" ? (v as Json) : {};
}

export async function apiPost(path: string, body: unknown, token?: string, opts: { keepalive?: boolean } = {}): Promise<Json> {
  // An empty token sends no bearer at all.
  return request({ path, method: "POST", body, token: token || undefined, keepalive: opts.keepalive });
}

export async function apiGet(path: string, token: string): Promise<Json> {
  return request({ path, token });
}

/** Own request: its own failure text whatever the reply says, then a body that must be JSON. */
async function ownGet(path: string, token: string, failure: string): Promise<Json> {
  return asObject(await request({ path, token, refusal: { kind: "fixed", text: failure }, strictJson: true }));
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
  const refusal: Refusal = { kind: "fixed", text: "backend indisponível", sessionOn401: true };
  return asObject(await request({ path: "/api/auth/me", token, refusal, strictJson: true })) as { user?: User };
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
    // A refusal is as good as no warning; its body is not waited for.
    const { alert } = await request({ path: "/api/me/standing", token, refusal: { kind: "fixed", text: "" } });
    // A count of warnings: anything but a whole number from 0 up (text, a fraction, a negative) is none.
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
  const refusal: Refusal = { kind: "backend", otherwise: `falha ao iniciar conexão ${PLATFORMS[platform].label}` };
  return (await request({ path: `/api/${platform}/connect?role=${role}`, token, refusal })) as { url?: string };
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
  // A refusal carries a JSON body too, and a success must be the stored profile: nothing else reads as a save.
  const body = { available, quantity, autoAccept, message };
  return (await request({ path: "/api/swaps/profile", method: "PUT", body, token, strictJson: true })) as Json;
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
