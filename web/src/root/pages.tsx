// The pages and controllers that the shell mounts and that other features provide. Each stand-in
// below shows nothing and is replaced by an import from its feature's module when that lands; the
// property types are what the shell hands over.
import { lazy, Suspense } from "react";
import type { PlatformKey, User } from "../api/api";
import { LoadingCenter } from "../components/components";
import type { HbStatus } from "../heartbeat/useHeartbeat";
import type { Channel } from "../streams/streamData";
import type { AccountController, PlatformAccount } from "../accounts/usePlatformAccount";
import type { TradeloopPageProps } from "../tradeloop/TradeloopPage";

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

export type { TradeloopPageProps } from "../tradeloop/TradeloopPage";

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

export { LivesPage } from "../grid/LivesPage";

// The board comes in a script of its own, fetched when the shell first mounts it, so the main script stays small.
const TradeloopBoard = lazy(() => import("../tradeloop/TradeloopPage").then((m) => ({ default: m.TradeloopPage })));

export function TradeloopPage(props: TradeloopPageProps) {
  return (
    <Suspense fallback={null}>
      <TradeloopBoard {...props} />
    </Suspense>
  );
}

// The ranking and the profile are loaded when their tab is first opened, keeping them out of the main script.
const LazyRanking = lazy(() => import("../ranking/RankingPage").then((m) => ({ default: m.RankingPage })));
const LazyProfile = lazy(() => import("../profile/ProfilePage").then((m) => ({ default: m.ProfilePage })));

export function RankingPage(props: RankingPageProps) {
  return (
    <Suspense fallback={<LoadingCenter />}>
      <LazyRanking {...props} />
    </Suspense>
  );
}

export function ProfilePage(props: ProfilePageProps) {
  return (
    <Suspense fallback={<LoadingCenter />}>
      <LazyProfile {...props} />
    </Suspense>
  );
}
