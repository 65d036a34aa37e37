// The one place where the page talks to the desktop host. The host injects `window.__VANTREL__` into the
// main frame of its own pages; in a plain browser it is absent and no host command is ever called.
// The window, event, updater and process APIs sit beside this file and are loaded on demand with import().

export interface HostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(event: string, id: number): void;
}

declare global {
  interface Window {
    __VANTREL__?: HostBridge;
  }
}

function bridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VANTREL__;
}

/** True inside the desktop host: the host's bridge object is present. */
export function isInsideHost(): boolean {
  return bridge() !== undefined;
}

export class NotInHostError extends Error {
  constructor(command: string) {
    super(`not inside the desktop host: ${command}`);
    this.name = "NotInHostError";
  }
}

/**
 * Calls a host command with one object of named arguments. Rejects outside the host. A failure of the
 * command arrives as the rejection, with the host's text.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new NotInHostError(command));
  return b.invoke(command, args) as Promise<T>;
}

/** The text of a rejected host call (the host rejects with a text; other failures are errors). */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export type UnlistenFn = () => void;

/** Listens to a host event; outside the host nothing is ever delivered. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  const b = bridge();
  if (!b) return () => {};
  const id = b.listen(event, handler as (payload: unknown) => void);
  return () => b.unlisten(event, id);
}
