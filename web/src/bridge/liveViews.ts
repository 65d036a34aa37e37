// The host's live-view and cache commands. Each rejects outside the host and with the host's text on failure.
import { invoke } from "./core";

/** One live view's place in the main window's page, in whole CSS pixels. */
export interface LiveRect {
  slug: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export const openLiveView = (slug: string, url: string, muted: boolean) => invoke<null>("open_live_view", { slug, url, muted });
export const closeLiveView = (slug: string) => invoke<null>("close_live_view", { slug });
export const setLiveViewRects = (rects: LiveRect[]) => invoke<null>("set_live_view_rects", { rects });
export const liveViewSetMuted = (slug: string, muted: boolean) => invoke<null>("live_view_set_muted", { slug, muted });
export const reloadLiveView = (slug: string) => invoke<null>("reload_live_view", { slug });
export const closeAllLiveViews = () => invoke<null>("close_all_live_views");

/** Empties the browser's disk cache of the program's web views. */
export const clearCache = () => invoke<null>("clear_cache");
