// The events of the host's memory watch over the browser's processes.
import { listen, type UnlistenFn } from "./core";

/** One reading of the browser's processes for the console, e.g. "procs=3 total=512MB". */
export const MEM_DEBUG_EVENT = "mem-debug";
/** The browser's processes hold more than the program allows: the page should load itself again. */
export const MEM_RELOAD_EVENT = "mem-reload";

/** Calls the handler with every reading until the returned function is called; nothing outside the host. */
export const onMemDebug = (handler: (reading: string) => void): UnlistenFn => listen<string>(MEM_DEBUG_EVENT, handler);

/** Calls the handler with the total in MB whenever the limit is passed; nothing outside the host. */
export const onMemReload = (handler: (totalMb: number) => void): UnlistenFn => listen<number>(MEM_RELOAD_EVENT, handler);
