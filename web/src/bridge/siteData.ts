// The host's command that clears what the browser profile keeps for some sites.
import { invoke } from "./core";

/**
 * Deletes the cookies and stored data of each origin (`https://host`) in the browser profile of the program's
 * web views. Rejects outside the host and with the host's text.
 */
export const clearSiteData = (origins: readonly string[]) => invoke<null>("clear_site_data", { origins: [...origins] });
