// The current record of every listed channel, by key. Each card listens to its own key, so a snapshot that
// changes one channel redraws that one card, and the grid around the cards is not drawn again at all.
import type { Channel } from "../streams/streamData";
import type { Placed } from "./channels";

export class ChannelStore {
  private readonly records = new Map<string, Channel>();
  private readonly changed = new Set<string>();
  private readonly listeners = new Map<string, Set<() => void>>();

  /** Takes the listed records; cards already drawn hear of changes at `publish`. */
  set(placed: readonly Placed[]): void {
    for (const p of placed) {
      if (this.records.get(p.key) === p.ch) continue;
      this.records.set(p.key, p.ch);
      this.changed.add(p.key);
    }
    if (this.records.size > placed.length) {
      const here = new Set(placed.map((p) => p.key));
      for (const key of this.records.keys()) if (!here.has(key)) this.records.delete(key);
    }
  }

  publish(): void {
    const keys = [...this.changed];
    this.changed.clear();
    for (const key of keys) this.listeners.get(key)?.forEach((l) => l());
  }

  get(key: string): Channel | undefined {
    return this.records.get(key);
  }

  subscribe(key: string, listener: () => void): () => void {
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(key);
    };
  }
}
