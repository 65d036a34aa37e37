// The pages and controllers that the shell mounts and that other features provide. Each stand-in
// below shows nothing and is replaced by an import from its feature's module when that lands; the
// property types are what the shell hands over.
import type { PlatformKey, User } from "../api/api";
import type { HbStatus } from "../heartbeat/useHeartbeat";
import type { Channel, SwapRecord, SwapsState } from "../streams/streamData";
import type { AccountController, PlatformAccount } from "../accounts/usePlatformAccount";

export type { AccountController, PlatformAccount } from "../accounts/usePlatformAccount";
export { usePlatformAccount } from "../accounts/usePlatformAccount";
export { isSetupDone, SetupCard, type SetupCardProps } from "../setup/SetupCard";

export type ShellAccount = PlatformAccount & { platform: PlatformKey };

export interface LivesPageProps {
  channels: Channel[];
  online: number;
  liveCount: number;
  connected: boolean;
  reloadSignal: number;
  showcase: boolean | null;
  onToggleShowcase: () => void;
  accounts: ShellAccount[];
  hbStatus: HbStatus;
  onSetup: () => void;
  setupShown: boolean;
}

export interface TradeloopPageProps {
  token: string;
  mine: SwapsState;
  visible: boolean;
}

export interface RankingPageProps {
  token: string;
  userId: string | number | undefined;
}

export interface ProfilePageProps {
  token: string;
  user: User;
  plats: AccountController[];
  onGoSetup: () => void;
  onLogout: () => void;
}

export function UpdateBanner(): null {
  return null;
}

export function LivesPage(_: LivesPageProps): null {
  return null;
}

export function TradeloopPage(_: TradeloopPageProps): null {
  return null;
}

export function RankingPage(_: RankingPageProps): null {
  return null;
}

export function ProfilePage(_: ProfilePageProps): null {
  return null;
}

/** Swaps that wait for the member: a request to answer, or an accepted swap not yet confirmed. */
export function countNeedsMyAction(active: SwapRecord[]): number {
  // The list comes from the backend's stream: an entry that is no record counts as nothing.
  return active.filter(
    (s) =>
      s !== null &&
      typeof s === "object" &&
      ((s.status === "pending" && s.role === "target") || (s.status === "accepted" && !s.iConfirmed)),
  ).length;
}
