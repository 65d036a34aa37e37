import { isInsideHost } from "../bridge/core";
import { clientLog as hostClientLog } from "../bridge/log";

/** pt-BR wall-clock time, HH:MM:SS. */
export function logTime(d: Date = new Date()): string {
  return d.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
}

/** One line for the host's log file; outside the host nothing is sent. */
export function clientLog(text: string): void {
  if (!isInsideHost()) return;
  try {
    hostClientLog(`${logTime()} ${text}`).catch(() => {});
  } catch {
    // The host may go away while the page unloads.
  }
}
