// The host's log file, which the page writes lines to.
import { invoke } from "./core";

/** Adds one line to the host's log file, marked as the page's. Rejects outside the host. */
export const clientLog = (msg: string) => invoke<null>("client_log", { msg });
