import { useEffect, useState } from "react";
import { openReopeningStream } from "./reopeningStream";
import { comparisonText, EMPTY_SNAPSHOT, liveStreamUrl, parseSnapshot, type LiveSnapshot } from "./streamData";

const OFFLINE_AFTER_MS = 15_000;

export function useLiveStream(token: string | null | undefined): LiveSnapshot & { connected: boolean } {
  const [snap, setSnap] = useState<LiveSnapshot>(EMPTY_SNAPSHOT);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    if (!token) return;
    let lastText = "";
    let offlineTimer: ReturnType<typeof setTimeout> | null = null;

    const close = openReopeningStream(liveStreamUrl(token), {
      onOpen: () => {
        if (offlineTimer) clearTimeout(offlineTimer);
        offlineTimer = null;
        setConnected(true);
      },
      onMessage: (data) => {
        const next = parseSnapshot(data);
        if (!next) return;
        const text = comparisonText(next);
        if (text === lastText) return;
        lastText = text;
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
