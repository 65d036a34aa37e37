// The page's record of the host's live views. Commands go out without waiting; the host may answer an
// open after commands sent later, so every answer is judged against what the page wants when it arrives.
import { closeAllLiveViews, closeLiveView, liveViewSetMuted, openLiveView, reloadLiveView } from "../bridge/liveViews";

const quiet = (p: Promise<unknown>) => void p.catch(() => {});

interface Opened {
  url: string;
  /** Tells this open's answer from the answer of an earlier open of the same slug. */
  tag: number;
}

// The host keeps one live view per slug for the whole window, so every record on the page is asked before
// a late open is undone: after a logout and a new sign-in the new page may want the same slug.
const running = new Set<LiveViewSet>();

export class LiveViewSet {
  private readonly opened = new Map<string, Opened>();
  private nextTag = 1;
  private muted: boolean;

  constructor(muted: boolean) {
    this.muted = muted;
  }

  /** Closes whatever an earlier page left behind (a reload without unmount), before the first open. */
  start(): void {
    running.add(this);
    quiet(closeAllLiveViews());
  }

  /** Ends the record: everything closes, and opens still under way are closed when they succeed. */
  end(): void {
    running.delete(this);
    this.opened.clear();
    quiet(closeAllLiveViews());
  }

  /** Slugs asked to open and not closed since, answered or not. */
  slugs(): string[] {
    return [...this.opened.keys()];
  }

  has(slug: string): boolean {
    return this.opened.has(slug);
  }

  /** Makes the opened views those of `target` (slug to channel address); returns the slugs it closed. */
  sync(target: ReadonlyMap<string, string>): string[] {
    const closed: string[] = [];
    for (const slug of [...this.opened.keys()]) {
      if (target.has(slug)) continue;
      this.opened.delete(slug);
      closed.push(slug);
      quiet(closeLiveView(slug));
    }
    // A slug that stays is not opened again, even when its address changed.
    for (const [slug, url] of target) if (!this.opened.has(slug)) this.open(slug, url);
    return closed;
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    for (const slug of this.opened.keys()) quiet(liveViewSetMuted(slug, muted));
  }

  reload(): void {
    for (const slug of this.opened.keys()) quiet(reloadLiveView(slug));
  }

  private open(slug: string, url: string): void {
    const tag = this.nextTag++;
    const muted = this.muted;
    this.opened.set(slug, { url, tag });
    openLiveView(slug, url, muted).then(
      () => {
        if (!this.opened.has(slug)) {
          // Closed (or the page gone) while the open was under way: the close came too early to catch it.
          if (![...running].some((s) => s.has(slug))) quiet(closeLiveView(slug));
          return;
        }
        // A mute change sent while the view did not exist yet never reached it.
        if (this.muted !== muted) quiet(liveViewSetMuted(slug, this.muted));
      },
      () => {
        // Forgotten, to be opened again at the next change; a late failure must not forget a newer open.
        if (this.opened.get(slug)?.tag === tag) this.opened.delete(slug);
      },
    );
  }
}
