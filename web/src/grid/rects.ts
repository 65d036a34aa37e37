// Where the host draws each live view: its player box, clipped to the part of the window under the top bar.
import type { LiveRect } from "../bridge/liveViews";

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

export interface Viewport {
  /** Bottom edge of the top bar; nothing is drawn above it. */
  top: number;
  width: number;
  height: number;
}

/** A live view that must not be seen: one pixel in the corner. */
export const hiddenRect = (slug: string): LiveRect => ({ slug, x: 0, y: 0, w: 1, h: 1 });

/** One live view's rectangle in whole CSS pixels, each value rounded by itself; hidden when too small or out of view. */
export function clipRect(slug: string, box: Box | null | undefined, view: Viewport, shown: boolean): LiveRect {
  if (!box || !shown || box.width < 2 || box.height < 2) return hiddenRect(slug);
  const t = Math.max(box.top, view.top);
  const b = Math.min(box.bottom, view.height);
  const l = Math.max(box.left, 0);
  const r = Math.min(box.right, view.width);
  if (b - t < 2 || r - l < 2) return hiddenRect(slug);
  return { slug, x: Math.round(l), y: Math.round(t), w: Math.round(r - l), h: Math.round(b - t) };
}

/** The rectangles of the page's live views as the document stands now. */
export function measureRects(
  slugs: Iterable<string>,
  boxOf: (slug: string) => Element | undefined,
  shown: (slug: string) => boolean,
): LiveRect[] {
  const header = document.querySelector("header");
  const view: Viewport = {
    top: header ? Math.max(0, header.getBoundingClientRect().bottom) : 0,
    width: window.innerWidth,
    height: window.innerHeight,
  };
  const out: LiveRect[] = [];
  for (const slug of slugs) {
    const el = boxOf(slug);
    out.push(clipRect(slug, el ? el.getBoundingClientRect() : null, view, shown(slug)));
  }
  return out;
}
