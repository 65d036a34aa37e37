// Which live channels the page shows, in which order, and which of them are the member's own.
// Snapshot records come from the backend and are checked here once, so the cards can trust them.
import { isPlatformKey, PLATFORMS, type PlatformKey } from "../api/api";
import type { Channel } from "../streams/streamData";

/** Platforms whose channels play in the host's live views instead of embedded players. */
export const NATIVE_PLATFORMS: ReadonlySet<string> = new Set<PlatformKey>(["twitch"]);

export function isNative(ch: Channel): boolean {
  return NATIVE_PLATFORMS.has(ch.platform);
}

/** The record's own key, else platform and slug. */
export function channelKey(ch: Channel): string {
  return typeof ch.key === "string" && ch.key !== "" ? ch.key : `${ch.platform}:${ch.slug}`;
}

/** Only for recognising the member's own channels: case and "_" against "-" make no difference. */
export function normaliseKey(text: string): string {
  return text.toLowerCase().replace(/_/g, "-");
}

/**
 * The name the host gives a slug's live view: ASCII letters lower-cased, digits and "-" kept, every
 * other character one "_". Two slugs with the same name would share one live view.
 */
export function liveViewName(slug: string): string {
  // Letters are lower-cased after everything else became "_", so only ASCII letters change.
  return slug.replace(/[^A-Za-z0-9-]/gu, "_").toLowerCase();
}

/**
 * The text when it is an absolute http(s) address, else undefined. A relative address would load the
 * program's own origin, and other schemes (javascript:, data:, file:) must never reach a frame or link.
 */
export function httpUrl(v: unknown): string | undefined {
  if (typeof v !== "string" || v === "") return undefined;
  // Every snapshot repeats the same addresses, so each is parsed once.
  let ok = checked.get(v);
  if (ok === undefined) {
    try {
      const u = new URL(v);
      ok = u.protocol === "https:" || u.protocol === "http:";
    } catch {
      ok = false;
    }
    if (checked.size >= CHECKED_MAX) checked.clear();
    checked.set(v, ok);
  }
  return ok ? v : undefined;
}

const CHECKED_MAX = 2000;
const checked = new Map<string, boolean>();

/** The fields of a record that a card shows. */
const SHOWN_FIELDS = ["key", "slug", "platform", "embedUrl", "channelUrl", "displayName", "avatar", "title", "viewers", "thumbnail"] as const;

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);


/**
 * The snapshot's records the page can use, of the shown platforms, in the server's order. Records that are
 * not objects or lack a text slug or a known platform are skipped; the first record of a key wins, and
 * of native records the first whose slug names the same live view. A record that says what the previous
 * snapshot's record of its key said (`prev`, by key) is that same object, so nothing redraws for it.
 */
export function readChannels(
  raw: unknown,
  shown: readonly PlatformKey[],
  prev: ReadonlyMap<string, Channel> = new Map(),
): { list: Channel[]; byKey: Map<string, Channel> } {
  const list: Channel[] = [];
  const byKey = new Map<string, Channel>();
  if (!Array.isArray(raw)) return { list, byKey };
  const views = new Set<string>();
  for (const r of raw as unknown[]) {
    if (r === null || typeof r !== "object" || Array.isArray(r)) continue;
    const rec = r as Record<string, unknown>;
    const slug = text(rec.slug);
    const platform = rec.platform;
    if (!slug || !isPlatformKey(platform) || !shown.includes(platform)) continue;
    const key = text(rec.key) ?? `${platform}:${slug}`;
    if (byKey.has(key)) continue;
    const viewers = typeof rec.viewers === "number" && Number.isFinite(rec.viewers) ? rec.viewers : 0;
    // A record that repeats what the page holds is taken as it stands, without reading its addresses again.
    const old = prev.get(key);
    const held = (f: (typeof SHOWN_FIELDS)[number]) => (f === "key" ? key : f === "viewers" ? viewers : rec[f]);
    let ch = old && SHOWN_FIELDS.every((f) => old[f] === held(f)) ? old : undefined;
    if (!ch) {
      const next: Channel = {
        // The record carries its channel key from here on, so it is worked out once per snapshot.
        key,
        platform,
        slug,
        displayName: text(rec.displayName),
        avatar: httpUrl(rec.avatar),
        title: text(rec.title),
        viewers,
        thumbnail: httpUrl(rec.thumbnail),
        embedUrl: httpUrl(rec.embedUrl),
        channelUrl: httpUrl(rec.channelUrl),
      };
      ch = old && sameShownFields(old, next) ? old : next;
    }
    if (isNative(ch)) {
      const view = liveViewName(slug);
      if (views.has(view)) continue;
      views.add(view);
    }
    byKey.set(key, ch);
    list.push(ch);
  }
  return { list, byKey };
}

export function cleanChannels(raw: unknown, shown: readonly PlatformKey[]): Channel[] {
  return readChannels(raw, shown).list;
}

/** The channel page: the record's own address, else the platform's address for the slug. */
export function channelUrlOf(ch: Channel): string {
  return ch.channelUrl ?? PLATFORMS[ch.platform].channelUrl(ch.slug);
}

export interface OwnAccount {
  platform: string;
  slug: string;
  maxViewers?: number;
}

/** The member's own channels (shown in the your-live tile only) and everyone else's, server order kept. */
export function splitOwn(visible: Channel[], accounts: readonly OwnAccount[]): { own: Channel[]; others: Channel[] } {
  const mine = new Set<string>();
  for (const a of accounts) {
    if (a && typeof a.slug === "string") mine.add(normaliseKey(`${a.platform}:${a.slug}`));
  }
  if (mine.size === 0) return { own: [], others: visible };
  const own: Channel[] = [];
  const others: Channel[] = [];
  for (const ch of visible) (mine.has(normaliseKey(channelKey(ch))) ? own : others).push(ch);
  return { own, others };
}

export interface Placed {
  ch: Channel;
  key: string;
  /** The channel's place in the server's order, used as its CSS order. */
  order: number;
}

/**
 * Cards stand in the document by key, so the server's reordering only changes their CSS order. Given the
 * previous placement, a list in the same order of keys is placed without sorting again.
 */
export function placeByKey(others: Channel[], prev?: readonly Placed[]): Placed[] {
  if (prev && prev.length === others.length && prev.every((p) => channelKey(others[p.order]) === p.key)) {
    return prev.map((p) => (p.ch === others[p.order] ? p : { ...p, ch: others[p.order] }));
  }
  return others.map((ch, order) => ({ ch, key: channelKey(ch), order })).sort((a, b) => compareText(a.key, b.key));
}

/** The locale comparison of texts, with one collator for the page. */
export const compareText = new Intl.Collator().compare;

/**
 * Views the member receives from the community on one platform: everyone else online, capped by the
 * member's limit for that platform. A limit of 0, negative or unreadable means no cap.
 */
export function receivingEstimate(online: number, accounts: readonly OwnAccount[], platform: string): number {
  const others = Number.isFinite(online) ? Math.max(0, online - 1) : 0;
  const m = accounts.find((a) => a.platform === platform)?.maxViewers;
  const cap = typeof m === "number" && Number.isFinite(m) && m > 0 ? m : 0;
  return cap > 0 ? Math.min(others, cap) : others;
}

export const COLUMN_CHOICES = [1, 2, 4, 6, 8, 12] as const;
export const COLUMNS_KEY = "vn_mv_cols";

/** The stored column count when it is one of the choices, else 4. */
export function readColumns(stored: string | null | undefined): number {
  if (typeof stored !== "string" || !/^\d+$/.test(stored)) return 4;
  const n = Number(stored);
  return (COLUMN_CHOICES as readonly number[]).includes(n) ? n : 4;
}

/** Time left as mm:ss, whole minutes in at least two digits. */
export function countdownText(msLeft: number): string {
  const s = Math.max(0, Math.round(msLeft / 1000));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

const PT_NUMBER = new Intl.NumberFormat("pt-BR");

/** Numbers on the page are grouped the Brazilian way in every language. */
export function ptNumber(n: number): string {
  return PT_NUMBER.format(n);
}


/** True when two records agree on every field a card shows. */
export function sameShownFields(a: Channel, b: Channel): boolean {
  return a === b || SHOWN_FIELDS.every((f) => a[f] === b[f]);
}
