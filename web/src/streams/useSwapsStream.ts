import { useEffect, useState } from "react";
import { openReopeningStream } from "./reopeningStream";
import { EMPTY_SWAPS, parseSwaps, swapsStreamUrl, type SwapsState } from "./streamData";

export function useSwapsStream(token: string | null | undefined): SwapsState {
  const [state, setState] = useState<SwapsState>(EMPTY_SWAPS);

  useEffect(() => {
    if (!token) return;
    return openReopeningStream(swapsStreamUrl(token), {
      onMessage: (data) => {
        const next = parseSwaps(data);
        if (next) setState(next);
      },
    });
  }, [token]);

  return state;
}
