// The window shell's event page API: host events by name. Loaded on demand with import().
import { isInsideHost, listen as coreListen, type UnlistenFn } from "./core";

export type { UnlistenFn };

/** Listens to a host event until the returned function is called. Outside the host nothing is delivered. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return coreListen<T>(event, handler);
}

/** Listens to the next delivery of a host event only. */
export async function once<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  let done = false;
  let stop: UnlistenFn = () => {};
  stop = coreListen<T>(event, (payload) => {
    if (done) return;
    done = true;
    stop();
    handler(payload);
  });
  return () => {
    done = true;
    stop();
  };
}

export { isInsideHost };
