import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isInsideHost } from "../bridge/core";
import { setLiveViewRects } from "../bridge/liveViews";
import { LiveViewSet } from "./liveViews";
import { measureRects } from "./rects";

export interface NativeTarget {
  slug: string;
  /** The channel page the live view shows. */
  url: string;
  /** The record's own address, or nothing; part of what tells a change of the set. */
  channelUrl?: string;
}

export interface LiveViewOptions {
  muted: boolean;
  reloadKey: number;
  background: boolean;
  columns: number;
}

const REVEAL_MS = 150;
const BURST_MS = [120, 400, 900];
const TICK_MS = 1000;

export type BoxRef = (el: HTMLElement | null) => void;

/**
 * Keeps the host's live views in step with the active native channels (server order) and tells the host
 * where to draw them. Returns the box reference callback of a slug, the same function for the same slug.
 * Outside the host nothing is sent.
 */
export function useLiveViews(natives: readonly NativeTarget[], { muted, reloadKey, background, columns }: LiveViewOptions): (slug: string) => BoxRef {
  const inside = isInsideHost();
  const setRef = useRef<LiveViewSet | null>(null);
  const boxes = useRef(new Map<string, HTMLElement>());
  const refs = useRef(new Map<string, BoxRef>());
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());

  const signature = useMemo(() => natives.map((n) => `${n.slug}|${n.channelUrl ?? ""}`).sort().join(","), [natives]);
  const nativesRef = useRef(natives);
  const mutedRef = useRef(muted);

  useEffect(() => {
    nativesRef.current = natives;
    mutedRef.current = muted;
  });

  // Declared first so that the record exists, and old views are gone, before the first open.
  useEffect(() => {
    if (!inside) return;
    const set = new LiveViewSet(mutedRef.current);
    setRef.current = set;
    set.start();
    return () => {
      set.end();
      setRef.current = null;
    };
  }, [inside]);

  useEffect(() => {
    const set = setRef.current;
    if (!set) return;
    const target = new Map(nativesRef.current.map((n) => [n.slug, n.url]));
    for (const slug of set.sync(target)) boxes.current.delete(slug);
  }, [signature]);

  useEffect(() => {
    setRef.current?.setMuted(muted);
  }, [muted]);

  useEffect(() => {
    if (reloadKey !== 0) setRef.current?.reload();
  }, [reloadKey]);

  // Live views appear one at a time, so the host never creates many surfaces in one frame.
  useEffect(() => {
    if (!inside) return;
    if (background) {
      if (revealed.size > 0) setRevealed(new Set());
      return;
    }
    const next = nativesRef.current.find((n) => !revealed.has(n.slug));
    if (!next) return;
    const timer = setTimeout(() => setRevealed((r) => new Set(r).add(next.slug)), REVEAL_MS);
    return () => clearTimeout(timer);
  }, [inside, background, revealed, signature]);

  useEffect(() => {
    if (!inside) return;
    let frame = 0;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const compute = () => {
      frame = 0;
      const set = setRef.current;
      if (!set) return;
      const slugs = set.slugs();
      if (slugs.length === 0) return;
      const rects = measureRects(slugs, (s) => boxes.current.get(s), (s) => !background && revealed.has(s));
      setLiveViewRects(rects).catch(() => {});
    };
    const request = () => {
      if (frame === 0) frame = requestAnimationFrame(compute);
    };
    const burst = () => {
      request();
      for (const ms of BURST_MS) {
        const t = setTimeout(() => {
          timers.delete(t);
          request();
        }, ms);
        timers.add(t);
      }
    };
    burst();
    window.addEventListener("resize", burst);
    document.addEventListener("fullscreenchange", burst);
    document.addEventListener("scroll", request, { capture: true, passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(request);
    if (observer) {
      observer.observe(document.body);
      for (const el of boxes.current.values()) observer.observe(el);
    }
    const tick = setInterval(request, TICK_MS);
    return () => {
      window.removeEventListener("resize", burst);
      document.removeEventListener("fullscreenchange", burst);
      document.removeEventListener("scroll", request, { capture: true });
      observer?.disconnect();
      clearInterval(tick);
      for (const t of timers) clearTimeout(t);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [inside, signature, background, columns, revealed]);

  return useCallback((slug: string) => {
    let ref = refs.current.get(slug);
    if (!ref) {
      let mine: HTMLElement | null = null;
      ref = (el) => {
        if (el) {
          mine = el;
          boxes.current.set(slug, el);
        } else if (mine !== null && boxes.current.get(slug) === mine) {
          boxes.current.delete(slug);
          mine = null;
        }
      };
      refs.current.set(slug, ref);
    }
    return ref;
  }, []);
}
