import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { APP_VERSION, fetchShowcase, fetchStanding, setShowcase, SHOWN_PLATFORMS, type User } from "../api/api";
import { isInsideHost } from "../bridge/core";
import { hideToTray as hostHideToTray } from "../bridge/tray";
import { Avatar } from "../components/components";
import { IconClose, IconGrid, IconSwap, IconTray, IconTrophy, IconUser, IconWarning } from "../components/icons";
import { useHeartbeat } from "../heartbeat/useHeartbeat";
import { useTexts } from "../i18n/i18n";
import { useLiveStream } from "../streams/useLiveStream";
import { useSwapsStream } from "../streams/useSwapsStream";
import { LOGO } from "./logo";
import { useNavLabels } from "./navFit";
import { countNeedsMyAction } from "../tradeloop/rules";
import {
  isSetupDone,
  LivesPage,
  ProfilePage,
  RankingPage,
  SetupCard,
  TradeloopPage,
  usePlatformAccount,
  type AccountController,
  type ShellAccount,
} from "./pages";
import { readSetupLater, writeSetupLater, type SetupLater } from "./session";

type Tab = "lives" | "swap" | "ranking" | "profile";

const SHOWCASE_POLL_MS = 120_000;

export interface AppShellProps {
  token: string;
  user: User;
  onToken: (token: string) => void;
  onLogout: () => void;
}

/** One controller per shown platform; the list of shown platforms is fixed for the build. */
function useAccountControllers(token: string, onReload: () => void): AccountController[] {
  const ctls: AccountController[] = [];
  for (const p of SHOWN_PLATFORMS) {
    // The same hooks in the same order on every render: the list is a build constant.
    // eslint-disable-next-line react-hooks/rules-of-hooks
    ctls.push(usePlatformAccount(token, p, onReload));
  }
  return ctls;
}

/** The linked accounts, kept as the same list while none of the fields the grid reads changes. */
function useAccounts(ctls: AccountController[]): ShellAccount[] {
  const next: ShellAccount[] = [];
  for (const c of ctls) {
    const acc = c.status?.account;
    if (acc) next.push({ ...acc, platform: c.platform });
  }
  const sig = JSON.stringify(next.map((a) => [a.platform, a.slug, a.avatar, a.pinned, a.maxViewers]));
  const ref = useRef<{ sig: string; list: ShellAccount[] }>({ sig, list: next });
  if (ref.current.sig !== sig) ref.current = { sig, list: next };
  return ref.current.list;
}

export function AppShell({ token, user, onToken, onLogout }: AppShellProps) {
  const { t } = useTexts();
  const [tab, setTab] = useState<Tab>("lives");
  const barRef = useRef<HTMLElement | null>(null);
  const labelsShown = useNavLabels(barRef);
  const [reloadSignal, setReloadSignal] = useState(0);
  const [standing, setStanding] = useState(0);
  const [showcase, setShowcaseFlag] = useState<boolean | null>(null);
  const [later, setLater] = useState<SetupLater>(readSetupLater);

  const hbStatus = useHeartbeat(token, null, 5000, onToken);
  const live = useLiveStream(token);
  const mine = useSwapsStream(token);

  const bumpReload = useCallback(() => setReloadSignal((n) => n + 1), []);
  const ctls = useAccountControllers(token, bumpReload);
  const accounts = useAccounts(ctls);

  useEffect(() => {
    let live = true;
    fetchStanding(token).then((r) => {
      if (live && r.alert !== 0) setStanding(r.alert);
    });
    return () => {
      live = false;
    };
  }, [token]);

  // Flips still unanswered, the newest flip, and the last value the backend confirmed (by a read or by
  // the newest flip it accepted). A read asked before a flip may carry the value from before it.
  const flips = useRef({ pending: 0, last: 0, confirmed: { seq: 0, on: false } });

  useEffect(() => {
    let live = true;
    const read = () => {
      const asked = flips.current.last;
      fetchShowcase(token).then(
        (on) => {
          const f = flips.current;
          if (!live || f.pending > 0 || f.last !== asked) return;
          f.confirmed = { seq: f.last, on };
          setShowcaseFlag(on);
        },
        () => {},
      );
    };
    read();
    const timer = setInterval(read, SHOWCASE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [token]);

  const onToggleShowcase = useCallback(() => {
    if (showcase === null) return;
    const next = !showcase;
    const f = flips.current;
    const seq = ++f.last;
    f.pending++;
    setShowcaseFlag(next);
    // Quick flips may be answered in any order; once all are answered the switch shows what the
    // backend kept, so two refused flips never leave it on the wrong side.
    const done = (accepted: boolean) => {
      f.pending--;
      if (accepted && seq > f.confirmed.seq) f.confirmed = { seq, on: next };
      if (f.pending === 0) setShowcaseFlag(f.confirmed.on);
    };
    setShowcase(token, next).then(
      () => done(true),
      () => done(false),
    );
  }, [showcase, token]);

  useEffect(() => {
    if (!isInsideHost()) return;
    let live = true;
    const offs: Array<() => void> = [];
    const keep = (off: () => void) => (live ? offs.push(off) : off());
    import("../bridge/memWatch")
      .then(({ onMemReload, onMemDebug }) => {
        keep(onMemReload(() => window.location.reload()));
        keep(onMemDebug((reading) => console.log("[mem]", reading)));
      })
      .catch(() => {
        // Without the host's events the shell works the same.
      });
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, []);

  const hideToTray = () => {
    if (!isInsideHost()) return;
    hostHideToTray().catch(() => {});
  };

  const goSetup = useCallback(() => {
    setLater({});
    writeSetupLater({});
    setTab("lives");
    window.scrollTo({ top: 0, behavior: "smooth" });
  }, []);

  const setupCtls = ctls.filter((c) => !isSetupDone(c) && !later[c.platform]);
  const todo = useMemo(() => countNeedsMyAction(mine), [mine]);

  const connText = hbStatus === "ok" ? t("status.online") : hbStatus === "error" ? t("status.offline") : t("status.connecting");
  const tabs: Array<{ id: Tab; icon: ReactNode; label: string }> = [
    { id: "lives", icon: <IconGrid size={16} />, label: t("nav.lives") },
    { id: "swap", icon: <IconSwap size={16} />, label: t("nav.swap") },
    { id: "ranking", icon: <IconTrophy size={16} />, label: t("nav.ranking") },
    { id: "profile", icon: <IconUser size={16} />, label: t("nav.profile") },
  ];

  return (
    <>
      <header className="topbar" ref={barRef}>
        <img className="topbar-logo" src={LOGO} alt="Vantrel" />
        <nav className={labelsShown ? "topnav" : "topnav is-icons"}>
          {tabs.map((x) => (
            <button
              key={x.id}
              type="button"
              className={tab === x.id ? "on" : ""}
              title={labelsShown ? undefined : x.label}
              onClick={() => setTab(x.id)}
            >
              {x.icon}
              <span className="lbl">{x.label}</span>
              {x.id === "swap" && todo > 0 ? (
                <span className="nav-badge" title={t("nav.swapTodo")}>
                  {todo}
                </span>
              ) : null}
            </button>
          ))}
        </nav>
        <div className="topbar-right">
          <span className={`conn conn-${hbStatus}`} title={hbStatus === "ok" ? t("status.onlineHint") : undefined}>
            <span className="dot" />
            {connText}
          </span>
          <button type="button" className="btn btn-ghost btn-sm" title={t("nav.trayHint")} onClick={hideToTray}>
            <IconTray />
            <span className="lbl-md">{t("nav.tray")}</span>
          </button>
          <button
            type="button"
            className={tab === "profile" ? "me-btn on" : "me-btn"}
            title={t("nav.profile")}
            onClick={() => setTab("profile")}
          >
            <Avatar name={user.name} src={accounts[0]?.avatar} size={30} />
            <span className="me-name lbl-md">{user.name}</span>
          </button>
          <span className="app-ver" title={t("prof.version")}>
            v{APP_VERSION}
          </span>
        </div>
      </header>
      {standing > 0 ? (
        <div className={`notice notice-bar ${standing >= 3 ? "notice-danger" : "notice-warn"}`} role="alert">
          <IconWarning size={18} />
          <span className="grow">{standing >= 3 ? t("warn.suspended") : t("warn.stage", { n: standing })}</span>
          <button type="button" className="btn btn-ghost btn-icon" aria-label="OK" onClick={() => setStanding(0)}>
            <IconClose />
          </button>
        </div>
      ) : null}
      <main className="page-wrap" style={tab === "lives" ? undefined : { display: "none" }}>
        {setupCtls.map((c) => (
          <SetupCard
            key={c.platform}
            ctl={c}
            token={token}
            onLater={() =>
              setLater((m) => {
                const next: SetupLater = { ...m, [c.platform]: true };
                writeSetupLater(next);
                return next;
              })
            }
          />
        ))}
        <LivesPage
          channels={live.channels}
          online={live.totalOnline}
          liveCount={live.liveCount}
          connected={live.connected}
          reloadSignal={reloadSignal}
          showcase={showcase}
          onToggleShowcase={onToggleShowcase}
          accounts={accounts}
          hbStatus={hbStatus}
          onSetup={goSetup}
          setupShown={setupCtls.length > 0}
        />
      </main>
      <main className="page-wrap" style={tab === "swap" ? undefined : { display: "none" }}>
        <TradeloopPage token={token} mine={mine} visible={tab === "swap"} />
      </main>
      {tab === "ranking" ? (
        <main className="page-wrap">
          <RankingPage token={token} userId={user.sub} />
        </main>
      ) : null}
      {tab === "profile" ? (
        <main className="page-wrap">
          <ProfilePage token={token} user={user} plats={ctls} onGoSetup={goSetup} onLogout={onLogout} />
        </main>
      ) : null}
    </>
  );
}
