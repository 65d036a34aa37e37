// The board's plain rules: which swaps wait for the member, what each row says and offers, channel
// addresses, and the shapes that records from the backend are brought into before the board reads them.
import { isPlatformKey, isShownPlatform, PLATFORMS, type PlatformKey } from "../api/api";
import type { SwapsState } from "../streams/streamData";

export type SwapStatus = "pending" | "accepted" | "completed" | "declined" | "cancelled" | "disputed";
export type SwapRole = "requester" | "target";
export type SwapActionName = "accept" | "decline" | "cancel" | "confirm" | "dispute";

export const SWAP_STATUSES: readonly SwapStatus[] = ["pending", "accepted", "completed", "declined", "cancelled", "disputed"];

/** A swap as the board reads it: every field present and of its type. */
export interface Swap {
  id: string | number;
  status: SwapStatus;
  role: SwapRole;
  iConfirmed: boolean;
  quantity: number;
  message: string;
  other: { name: string; avatar: string | null; platform: string | null; slug: string };
}

export interface Board {
  active: Swap[];
  history: Swap[];
  disputes: Swap[];
}

export interface ChannelRef {
  platform: string;
  slug: string;
}

export interface Partner {
  userId: string | number;
  name: string;
  avatar: string | null;
  channels: ChannelRef[];
  slug: string;
  platform: string | null;
  quantity: number;
  message: string;
  trust: number;
  completed: number;
  autoAccept: boolean;
}

export interface SwapsProfileForm {
  available: boolean;
  quantity: number;
  autoAccept: boolean;
  message: string;
  [extra: string]: unknown;
}

export const PROFILE_DEFAULTS: SwapsProfileForm = { available: false, quantity: 1, autoAccept: false, message: "" };

export const MESSAGE_MAX = 280;

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const isId = (v: unknown): v is string | number => (typeof v === "string" && v !== "") || (typeof v === "number" && Number.isFinite(v));

/** A backend address that may become a link or a picture: only web addresses, never script or data. */
export function webAddress(v: unknown): string | null {
  if (typeof v !== "string" || v === "") return null;
  try {
    const u = new URL(v);
    return u.protocol === "https:" || u.protocol === "http:" ? v : null;
  } catch {
    return null;
  }
}

/** A swap record from the stream, or null when it cannot be shown or acted on. */
export function normaliseSwap(v: unknown): Swap | null {
  if (!isObj(v) || !isId(v.id)) return null;
  const status = v.status as SwapStatus;
  if (!SWAP_STATUSES.includes(status)) return null;
  if (v.role !== "requester" && v.role !== "target") return null;
  const o = isObj(v.other) ? v.other : {};
  return {
    id: v.id,
    status,
    role: v.role,
    iConfirmed: v.iConfirmed === true,
    quantity: count(v.quantity),
    message: text(v.message),
    other: {
      name: text(o.name),
      avatar: webAddress(o.avatar),
      platform: typeof o.platform === "string" && o.platform !== "" ? o.platform : null,
      slug: text(o.slug),
    },
  };
}

function swapList(v: unknown): Swap[] {
  if (!Array.isArray(v)) return [];
  const out: Swap[] = [];
  for (const x of v) {
    const s = normaliseSwap(x);
    if (s) out.push(s);
  }
  return out;
}

export function normaliseBoard(mine: SwapsState | null | undefined): Board {
  const m: Obj = isObj(mine) ? mine : {};
  return { active: swapList(m.active), history: swapList(m.history), disputes: swapList(m.disputes) };
}

export function needsMyAction(s: Pick<Swap, "status" | "role" | "iConfirmed">): boolean {
  return (s.status === "pending" && s.role === "target") || (s.status === "accepted" && !s.iConfirmed);
}

/** Swaps in `active` that wait for the member; history and disputes never count. */
export function countNeedsMyAction(mine: SwapsState | null | undefined): number {
  const active = isObj(mine) && Array.isArray(mine.active) ? mine.active : [];
  let n = 0;
  for (const x of active) {
    const s = normaliseSwap(x);
    if (s && needsMyAction(s)) n++;
  }
  return n;
}

/** The partner's channel page, the platform being Kick when none is given; none without a slug. */
export function partnerChannelUrl(platform: string | null | undefined, slug: string | null | undefined): string | null {
  if (!slug) return null;
  const p = platform || "kick";
  return isPlatformKey(p) ? PLATFORMS[p].channelUrl(slug) : null;
}

export function normalisePartner(v: unknown): Partner | null {
  if (!isObj(v) || !isId(v.userId)) return null;
  const channels: ChannelRef[] = [];
  if (Array.isArray(v.channels)) {
    for (const c of v.channels) {
      if (isObj(c) && typeof c.platform === "string" && typeof c.slug === "string" && c.slug !== "") {
        channels.push({ platform: c.platform, slug: c.slug });
      }
    }
  }
  return {
    userId: v.userId,
    name: text(v.name),
    avatar: webAddress(v.avatar),
    channels,
    slug: text(v.slug),
    platform: typeof v.platform === "string" && v.platform !== "" ? v.platform : null,
    quantity: count(v.quantity),
    message: text(v.message),
    trust: count(v.trust),
    completed: count(v.completed),
    autoAccept: v.autoAccept === true,
  };
}

export function normalisePartners(items: unknown): Partner[] {
  if (!Array.isArray(items)) return [];
  const out: Partner[] = [];
  for (const x of items) {
    const p = normalisePartner(x);
    if (p) out.push(p);
  }
  return out;
}

export interface ChannelLink {
  platform: PlatformKey;
  slug: string;
  url: string;
}

/** The partner's channels of shown platforms; the single `slug` stands in when the list is empty. */
export function channelLinks(p: Pick<Partner, "channels" | "slug" | "platform">): ChannelLink[] {
  const list = p.channels.length > 0 ? p.channels : p.slug ? [{ platform: p.platform || "kick", slug: p.slug }] : [];
  const out: ChannelLink[] = [];
  for (const c of list) {
    if (isShownPlatform(c.platform)) {
      const platform = c.platform as PlatformKey;
      out.push({ platform, slug: c.slug, url: PLATFORMS[platform].channelUrl(c.slug) });
    }
  }
  return out;
}

export function trustClass(value: number): "trust-ok" | "trust-warn" | "trust-danger" {
  return value >= 80 ? "trust-ok" : value >= 50 ? "trust-warn" : "trust-danger";
}

/** The filled part of the trust bar, in percent. */
export function trustWidth(value: number): number {
  return Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
}

/** The stepper's value from what was typed: empty or not a number counts as 1, never below 1. */
export function typedQuantity(raw: string): number {
  const n = raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.max(1, n) : 1;
}

export function stepDown(v: number): number {
  return Math.max(1, v - 1);
}

/** The profile reply laid over the defaults: a missing or mistyped field keeps its default. */
export function normaliseProfile(v: unknown): SwapsProfileForm {
  const r: Obj = isObj(v) ? v : {};
  return {
    ...r,
    available: typeof r.available === "boolean" ? r.available : PROFILE_DEFAULTS.available,
    quantity: typeof r.quantity === "number" && Number.isFinite(r.quantity) && r.quantity >= 1 ? r.quantity : PROFILE_DEFAULTS.quantity,
    autoAccept: typeof r.autoAccept === "boolean" ? r.autoAccept : PROFILE_DEFAULTS.autoAccept,
    message: typeof r.message === "string" ? r.message : PROFILE_DEFAULTS.message,
  };
}

export type Tone = "you" | "wait" | "done" | "bad";

export interface StepAction {
  action: SwapActionName;
  label: string; // text key
  kind: "primary" | "ghost" | "danger";
  icon?: "check" | "close";
}

export interface Step {
  text: string; // text key
  tone: Tone;
  openChannel: boolean;
  actions: StepAction[];
}

const CANCEL: StepAction = { action: "cancel", label: "swap.cancel", kind: "ghost" };
const DISPUTE: StepAction = { action: "dispute", label: "swap.dispute", kind: "danger" };

/** What a row says next and which buttons it offers, by status, role and the member's confirmation. */
export function swapStep(s: Pick<Swap, "status" | "role" | "iConfirmed">): Step {
  switch (s.status) {
    case "pending":
      return s.role === "target"
        ? {
            text: "swap.next.answer",
            tone: "you",
            openChannel: false,
            actions: [
              { action: "accept", label: "swap.accept", kind: "primary", icon: "check" },
              { action: "decline", label: "swap.decline", kind: "ghost", icon: "close" },
            ],
          }
        : { text: "swap.next.waitAnswer", tone: "wait", openChannel: false, actions: [{ action: "cancel", label: "swap.cancelRequest", kind: "ghost" }] };
    case "accepted":
      return s.iConfirmed
        ? { text: "swap.next.waitConfirm", tone: "wait", openChannel: false, actions: [CANCEL, DISPUTE] }
        : {
            text: "swap.next.give",
            tone: "you",
            openChannel: true,
            actions: [{ action: "confirm", label: "swap.confirm", kind: "primary", icon: "check" }, CANCEL, DISPUTE],
          };
    case "completed":
      return { text: "swap.next.completed", tone: "done", openChannel: false, actions: [] };
    default:
      return { text: `swap.status.${s.status}`, tone: "bad", openChannel: false, actions: [] };
  }
}
