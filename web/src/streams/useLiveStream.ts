import { useEffect, useState } from "react";
import { openReopeningStream } from "./reopeningStream";
import { EMPTY_SNAPSHOT, liveStreamUrl, nextSnapshot, parseSnapshot, type LiveSnapshot } from "./streamData";

const OFFLINE_AFTER_MS = 15_000;

export function useLiveStream(token: string | null | undefined): LiveSnapshot & { connected: boolean } {
  const [snap, setSnap] = useState<LiveSnapshot>(EMPTY_SNAPSHOT);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    if (!token) return;
    let last: LiveSnapshot | null = null;
    let offlineTimer: ReturnType<typeof setTimeout> | null = null;

    const close = openReopeningStream(liveStreamUrl(token), {
      onOpen: () => {
        if (offlineTimer) clearTimeout(offlineTimer);
        offlineTimer = null;
        setConnected(true);
      },
      onMessage: (data) => {
        const read = parseSnapshot(data);
        if (!read) return;
        // A snapshot that repeats the last one but for its time changes nothing on screen.
        const next = nextSnapshot(last, read);
        if (!next) return;
        last = next;
        setSnap(next);
      },
      onError: () => {
        if (!offlineTimer) {
          offlineTimer = setTimeout(() => {
            offlineTimer = null;
            setConnected(false);
          }, OFFLINE_AFTER_MS);
        }
      },
    });

    return () => {
      close();
      if (offlineTimer) clearTimeout(offlineTimer);
    };
  }, [token]);

  return { ...snap, connected };
}
