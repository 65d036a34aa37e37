import { useEffect, useState } from "react";
import { EMPTY_SWAPS, parseSwaps, swapsStreamUrl, type SwapsState } from "./streamData";

const REOPEN_AFTER_MS = 2000;
const CLOSED = 2;

export function useSwapsStream(token: string | null | undefined): SwapsState {
  const [state, setState] = useState<SwapsState>(EMPTY_SWAPS);

  useEffect(() => {
    if (!token) return;
    const url = swapsStreamUrl(token);
    let live = true;
    let source: EventSource | null = null;
    let reopenTimer: ReturnType<typeof setTimeout> | null = null;

    const open = () => {
      const es = new EventSource(url);
      source = es;
      es.onmessage = (e: MessageEvent) => {
        if (!live) return;
        const next = parseSwaps(String(e.data));
        if (next) setState(next);
      };
      es.onerror = () => {
        if (!live) return;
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
      if (reopenTimer) clearTimeout(reopenTimer);
      source?.close();
    };
  }, [token]);

  return state;
}
