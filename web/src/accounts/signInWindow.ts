// The platform sign-in window: one top-level host window per platform, labelled `<platform>-oauth`.
// Outside the desktop host a new browser tab stands in for it and nothing is closed or awaited.
import { API_BASE, PLATFORMS, type PlatformKey } from "../api/api";
import { isInsideHost } from "../bridge/core";
import { clearSiteData as clearHostSiteData } from "../bridge/siteData";
import type { UnlistenFn } from "../bridge/event";
import type { WebviewWindow } from "../bridge/window";

/** How long the window stays after a sign-in result, and how long the players' reload waits for it. */
export const SIGN_IN_DELAY: Record<PlatformKey, number> = { kick: 0, twitch: 0, youtube: 8_000 };

/** The platform's own sign-in page: switching or resetting the watching account starts there. */
export const SIGN_IN_PAGES: Record<PlatformKey, string> = {
  kick: "https://kick.com/",
  twitch: "https://www.twitch.tv/",
  youtube:
    "https://accounts.google.com/ServiceLogin?service=youtube&continue=" +
    encodeURIComponent("https://www.youtube.com/signin?action_handle_signin=true&app=desktop&next=%2F"),
};

/** The origins whose cookies and stored data a login reset clears, in the order they are sent. */
export const RESET_ORIGINS: Record<PlatformKey, readonly string[]> = {
  kick: ["https://kick.com", "https://www.kick.com", "https://id.kick.com", "https://player.kick.com", "https://api.kick.com"],
  twitch: [
    "https://www.twitch.tv",
    "https://twitch.tv",
    "https://id.twitch.tv",
    "https://passport.twitch.tv",
    "https://player.twitch.tv",
    "https://gql.twitch.tv",
  ],
  youtube: [
    "https://www.youtube.com",
    "https://youtube.com",
    "https://m.youtube.com",
    "https://accounts.youtube.com",
    "https://accounts.google.com",
    "https://www.google.com",
  ],
};

export const signInLabel = (platform: PlatformKey) => `${platform}-oauth`;

/**
 * The address that starts a sign-in comes from the backend: it is opened only when it is HTTPS (or on the
 * backend's own origin); anything else fails like a connect request that did not work.
 */
export function checkedConnectUrl(raw: unknown, platform: PlatformKey): string {
  const failure = new Error(`falha ao iniciar conexão ${PLATFORMS[platform].label}`);
  if (typeof raw !== "string" || raw === "") throw failure;
  let u: URL;
  try {
    u = new URL(raw);
  } catch {
    throw failure;
  }
  let own = false;
  try {
    own = u.origin === new URL(API_BASE).origin;
  } catch {
    own = false;
  }
  if (u.protocol !== "https:" && !own) throw failure;
  return u.href;
}

/** A browser tab that cannot reach back into the page. */
export function openTab(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

// One queue per platform, so that two quick opens never leave two windows or a refused duplicate.
const queues = new Map<PlatformKey, Promise<unknown>>();
// A close still waiting for its delay; a newer window of the same platform cancels it.
const pendingCloses = new Map<PlatformKey, ReturnType<typeof setTimeout>>();

function serial<T>(platform: PlatformKey, job: () => Promise<T>): Promise<T> {
  const prev = queues.get(platform) ?? Promise.resolve();
  const run = prev.then(job, job);
  queues.set(
    platform,
    run.catch(() => {}),
  );
  return run;
}

function cancelPendingClose(platform: PlatformKey): void {
  const t = pendingCloses.get(platform);
  if (t !== undefined) clearTimeout(t);
  pendingCloses.delete(platform);
}

async function closeNow(platform: PlatformKey): Promise<void> {
  const { getWindow } = await import("../bridge/window");
  const w = await getWindow(signInLabel(platform));
  // Closing answers once the window is gone and its destroyed event has gone out.
  if (w) await w.close();
}

/**
 * Opens the platform's sign-in window on the URL, closing an older one first. `onDestroyed` runs once
 * when this window (not the one it replaces) is destroyed.
 */
export function openSignInWindow(platform: PlatformKey, url: string, onDestroyed?: () => void): Promise<WebviewWindow> {
  cancelPendingClose(platform);
  return serial(platform, async () => {
    const { createWebviewWindow, WebviewWindow } = await import("../bridge/window");
    await closeNow(platform);
    let stop: UnlistenFn | null = null;
    if (onDestroyed) {
      try {
        stop = await new WebviewWindow(signInLabel(platform)).onceDestroyed(onDestroyed);
      } catch {
        // Without the event the wait ends by the result alone.
      }
    }
    try {
      return await createWebviewWindow(signInLabel(platform), {
        url,
        title: `Entrar com ${PLATFORMS[platform].label}`,
        width: 520,
        height: 760,
        resizable: true,
        focus: true,
      });
    } catch (e) {
      stop?.();
      throw e;
    }
  });
}

/** Closes the platform's sign-in window when there is one. */
export function closeSignInWindow(platform: PlatformKey): Promise<void> {
  cancelPendingClose(platform);
  return serial(platform, () => closeNow(platform));
}

/** Closes the platform's sign-in window after `ms`, unless a newer window opens first; returns a cancel. */
export function closeSignInWindowLater(platform: PlatformKey, ms: number): () => void {
  if (ms <= 0) {
    closeSignInWindow(platform).catch(() => {});
    return () => {};
  }
  cancelPendingClose(platform);
  const t = setTimeout(() => {
    if (pendingCloses.get(platform) !== t) return;
    pendingCloses.delete(platform);
    closeSignInWindow(platform).catch(() => {});
  }, ms);
  pendingCloses.set(platform, t);
  return () => {
    if (pendingCloses.get(platform) === t) cancelPendingClose(platform);
  };
}

/** Inside the host the sign-in window, else a new browser tab. */
export async function openInSignInWindow(platform: PlatformKey, url: string): Promise<void> {
  if (isInsideHost()) {
    await openSignInWindow(platform, url);
  } else {
    openTab(url);
  }
}

/** Clears the platform's cookies and stored data in the host's browser profile. */
export function clearSiteData(platform: PlatformKey): Promise<unknown> {
  return clearHostSiteData(RESET_ORIGINS[platform]);
}
