import { useEffect, useState } from "react";
import { comparisonText, EMPTY_SNAPSHOT, liveStreamUrl, parseSnapshot, type LiveSnapshot } from "./streamData";

const OFFLINE_AFTER_MS = 15_000;
const REOPEN_AFTER_MS = 2000;
const CLOSED = 2;

export function useLiveStream(token: string | null | undefined): LiveSnapshot & { connected: boolean } {
  const [snap, setSnap] = useState<LiveSnapshot>(EMPTY_SNAPSHOT);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    if (!token) return;
    const url = liveStreamUrl(token);
    let live = true;
    let lastText = "";
    let source: EventSource | null = null;
    let offlineTimer: ReturnType<typeof setTimeout> | null = null;
    let reopenTimer: ReturnType<typeof setTimeout> | null = null;

    const open = () => {
      const es = new EventSource(url);
      source = es;
      es.onopen = () => {
        if (!live) return;
        if (offlineTimer) clearTimeout(offlineTimer);
        offlineTimer = null;
        setConnected(true);
      };
      es.onmessage = (e: MessageEvent) => {
        if (!live) return;
        const next = parseSnapshot(String(e.data));
        if (!next) return;
        const text = comparisonText(next);
        if (text === lastText) return;
        lastText = text;
        setSnap(next);
      };
      es.onerror = () => {
        if (!live) return;
        if (!offlineTimer) {
          offlineTimer = setTimeout(() => {
            offlineTimer = null;
            setConnected(false);
          }, OFFLINE_AFTER_MS);
        }
        if (es.readyState === CLOSED && !reopenTimer) {
          reopenTimer = setTimeout(() => {
            reopenTimer = null;
            if (live) open();
          }, REOPEN_AFTER_MS);
        }
      };
    };
    open();

    return () => {
      live = false;
      if (offlineTimer) clearTimeout(offlineTimer);
      if (reopenTimer) clearTimeout(reopenTimer);
      source?.close();
    };
  }, [token]);

  return { ...snap, connected };
}
