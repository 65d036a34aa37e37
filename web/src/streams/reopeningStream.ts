const REOPEN_AFTER_MS = 2000;
const CLOSED = 2;

export interface StreamHandlers {
  onOpen?: () => void;
  onMessage: (data: string) => void;
  onError?: () => void;
}

// An EventSource on url that opens again 2 s after the browser gave up on it. The handlers run until the
// returned function closes it for good.
export function openReopeningStream(url: string, handlers: StreamHandlers): () => void {
  let live = true;
  let source: EventSource | null = null;
  let reopenTimer: ReturnType<typeof setTimeout> | null = null;

  const open = () => {
    const es = new EventSource(url);
    source = es;
    const { onOpen } = handlers;
    if (onOpen) {
      es.onopen = () => {
        if (live) onOpen();
      };
    }
    es.onmessage = (e: MessageEvent) => {
      if (live) handlers.onMessage(String(e.data));
    };
    es.onerror = () => {
      if (!live) return;
      handlers.onError?.();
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
}
