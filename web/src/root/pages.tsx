// The pages and controllers that the shell mounts and that other features provide, with the property
// types the shell hands over. Pages come in scripts of their own, fetched when the shell first mounts
// them, so the main script stays small; a stand-in shows nothing until its feature lands.
import { lazy, Suspense } from "react";
import { LoadingCenter } from "../components/components";
import type { LivesPageProps } from "../grid/LivesPage";
import type { ProfilePageProps } from "../profile/ProfilePage";
import type { RankingPageProps } from "../ranking/RankingPage";
import type { SetupCardProps } from "../setup/SetupCard";
import type { TradeloopPageProps } from "../tradeloop/TradeloopPage";

export type { AccountController, PlatformAccount, ShellAccount } from "../accounts/usePlatformAccount";
export { usePlatformAccount } from "../accounts/usePlatformAccount";
export { isSetupDone } from "../setup/setupDone";
export type { SetupCardProps } from "../setup/SetupCard";

export type { LivesPageProps } from "../grid/LivesPage";
export type { ProfilePageProps } from "../profile/ProfilePage";
export type { RankingPageProps } from "../ranking/RankingPage";
export type { TradeloopPageProps } from "../tradeloop/TradeloopPage";

export { UpdateBanner } from "../updater/UpdateBanner";

// The setup guide comes in a script of its own: most members see it only until their channels are linked.
const SetupGuide = lazy(() => import("../setup/SetupCard").then((m) => ({ default: m.SetupCard })));

export function SetupCard(props: SetupCardProps) {
  return (
    <Suspense fallback={null}>
      <SetupGuide {...props} />
    </Suspense>
  );
}

// The grid comes in a script of its own, asked for as soon as this script runs, so that it is there by the
// time the shell opens without weighing on the sign-in screen.
const livesScript = import("../grid/LivesPage");
const LivesGrid = lazy(() => livesScript.then((m) => ({ default: m.LivesPage })));

export function LivesPage(props: LivesPageProps) {
  return (
    <Suspense fallback={null}>
      <LivesGrid {...props} />
    </Suspense>
  );
}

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
