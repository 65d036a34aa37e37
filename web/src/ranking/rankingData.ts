// The ranking reply as the page may trust it: every field the page shows is checked, so that a malformed
// reply can never break the page or put "undefined" on screen. Pure rules, beside the page that uses them.
import { isPlatformKey, isShownPlatform, type PlatformKey } from "../api/api";

export interface RankChannel {
  platform: PlatformKey;
  slug: string;
  avatar?: string;
}

export interface RankEntry {
  id?: string | number;
  rank: number;
  name: string;
  avatar?: string;
  kickAvatar?: string;
  kickSlug?: string;
  /** Absent when the backend sent no list: only then does the Kick fallback apply. */
  channels?: RankChannel[];
  onlineHours: number;
}

export interface Ranking {
  top: RankEntry[];
  myRank?: number;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const nonEmpty = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

function readChannel(v: unknown): RankChannel | null {
  if (!isObj(v) || !isPlatformKey(v.platform)) return null;
  const slug = nonEmpty(v.slug);
  if (slug === undefined) return null;
  const avatar = nonEmpty(v.avatar);
  return avatar === undefined ? { platform: v.platform, slug } : { platform: v.platform, slug, avatar };
}

/** One entry; `place` (its position in the list, from 1) stands in for a rank the backend left out. */
export function readEntry(v: unknown, place: number): RankEntry | null {
  if (!isObj(v)) return null;
  const e: RankEntry = {
    rank: finite(v.rank) ? v.rank : place,
    name: text(v.name) ?? (finite(v.name) ? String(v.name) : ""),
    onlineHours: finite(v.onlineHours) ? v.onlineHours : 0,
  };
  if (nonEmpty(v.id) !== undefined || finite(v.id)) e.id = v.id as string | number;
  const avatar = nonEmpty(v.avatar);
  if (avatar !== undefined) e.avatar = avatar;
  const kickAvatar = nonEmpty(v.kickAvatar);
  if (kickAvatar !== undefined) e.kickAvatar = kickAvatar;
  const kickSlug = nonEmpty(v.kickSlug);
  if (kickSlug !== undefined) e.kickSlug = kickSlug;
  if (Array.isArray(v.channels)) e.channels = v.channels.map(readChannel).filter((c): c is RankChannel => c !== null);
  return e;
}

/** The reply the page keeps: `top` in the backend's order (never sorted), entries that are no record dropped. */
export function readRanking(v: unknown): Ranking {
  const o = isObj(v) ? v : {};
  const top: RankEntry[] = [];
  if (Array.isArray(o.top)) {
    o.top.forEach((item, i) => {
      const e = readEntry(item, i + 1);
      if (e) top.push(e);
    });
  }
  return finite(o.myRank) ? { top, myRank: o.myRank } : { top };
}

/**
 * The channels an entry shows: its own list when it has one (an empty list stays empty), else the Kick
 * channel of `kickSlug`; then only the platforms this build shows.
 */
export function channelsOf(e: RankEntry, shown: (p: PlatformKey) => boolean = isShownPlatform): RankChannel[] {
  let list: RankChannel[];
  if (e.channels) list = e.channels;
  else if (e.kickSlug) list = [e.kickAvatar ? { platform: "kick", slug: e.kickSlug, avatar: e.kickAvatar } : { platform: "kick", slug: e.kickSlug }];
  else list = [];
  return list.filter((c) => shown(c.platform));
}

export function pictureOf(e: RankEntry): string | undefined {
  return e.avatar ?? e.kickAvatar;
}

/** Ids compare as text, so 7 and "7" match; with either id missing nothing matches. */
export function isMe(id: unknown, userId: unknown): boolean {
  const usable = (v: unknown) => (typeof v === "string" && v !== "") || finite(v);
  return usable(id) && usable(userId) && String(id) === String(userId);
}

export const MEDALS: Record<number, string> = { 1: "🥇", 2: "🥈", 3: "🥉" };
