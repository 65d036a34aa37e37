// Whether a platform still needs the setup guide. Kept apart from the guide itself, which the shell
// loads only when a guide is shown.
import type { AccountController, PlatformStatus } from "../accounts/usePlatformAccount";

export const hasWatch = (s: PlatformStatus) => s.watch !== null && typeof s.watch === "object";
export const isClaimMode = (s: PlatformStatus) => s.showcaseMode === "claim";

/** No guide before the first answer; then a linked channel, and in claim mode a watching account too. */
export function isSetupDone(ctl: Pick<AccountController, "status">): boolean {
  const s = ctl.status;
  if (s === null) return true;
  return s.connected === true && (!isClaimMode(s) || hasWatch(s));
}
