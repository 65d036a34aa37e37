// The host's tray command.
import { invoke } from "./core";

/**
 * Moves the main window out of sight while the page and its live views keep running: off screen when a tray
 * icon can bring it back, else minimised to the task bar. Rejects outside the host and with the host's text.
 */
export const hideToTray = () => invoke<null>("hide_to_tray");
