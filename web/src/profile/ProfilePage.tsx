import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { APP_VERSION, changePassword, channelLink, fetchStats, type User } from "../api/api";
import { Avatar, FlagIcon, PasswordInput, PlatformBadge, Spinner } from "../components/components";
import { IconBroadcast, IconCheck, IconClock, IconEye, IconLogout, IconSwap } from "../components/icons";
import { LANGUAGES, useTexts, type T } from "../i18n/i18n";
import { AccountCard } from "../accounts/AccountCard";
import type { AccountController } from "../accounts/usePlatformAccount";
import { linkedAccounts, passwordHint, passwordReady, readStats, type Stats } from "./profileData";

export const STATS_POLL_MS = 15_000;
export const LOGOUT_ARMED_MS = 3_000;

function useStats(token: string): Stats | null {
  const [stats, setStats] = useState<Stats | null>(null);
  useEffect(() => {
    let live = true;
    const read = () => {
      fetchStats(token).then(
        (v) => live && setStats(readStats(v)),
        () => {
          // The tiles keep what they show; the next period tries again.
        },
      );
    };
    read();
    const timer = setInterval(read, STATS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [token]);
  return stats;
}

const TILES: Array<{ key: keyof Stats; icon: ReactNode; hours: boolean; label: string }> = [
  { key: "onlineHours", icon: <IconClock />, hours: true, label: "stats.appHours" },
  { key: "streamedHours", icon: <IconBroadcast />, hours: true, label: "stats.liveHours" },
  { key: "livesWatched", icon: <IconEye />, hours: false, label: "stats.livesWatched" },
  { key: "swapsCompleted", icon: <IconSwap />, hours: false, label: "stats.swapsDone" },
];

export interface ProfilePageProps {
  token: string;
  user: User;
  plats: AccountController[];
  onGoSetup: () => void;
  onLogout: () => void;
}

export function ProfilePage({ token, user, plats, onGoSetup, onLogout }: ProfilePageProps) {
  const { t } = useTexts();
  const stats = useStats(token);
  const linked = linkedAccounts(plats);

  return (
    <div className="page">
      <div className="card profile-hero">
        <Avatar name={user.name} src={linked[0]?.avatar} size={64} />
        <div className="grow">
          <h1>{user.name}</h1>
          <p className="muted">{user.email}</p>
          {linked.length > 0 ? (
            <div className="row-gap chan-links">
              {linked.map((a) => (
                <a
                  key={a.platform}
                  className="chan-link"
                  href={channelLink(a.platform, a.slug, a.url)}
                  target="_blank"
                  rel="noreferrer noopener"
                >
                  <PlatformBadge platform={a.platform} /> @{a.slug}
                </a>
              ))}
            </div>
          ) : null}
        </div>
        {user.plan ? <span className="chip">{user.plan}</span> : null}
      </div>

      <div className="stat-grid">
        {TILES.map((tile) => (
          <div key={tile.key} className="card stat" title={t(`${tile.label}Hint`)}>
            <span className="stat-ico">{tile.icon}</span>
            <div className="stat-num">{stats ? `${stats[tile.key]}${tile.hours ? "h" : ""}` : <Spinner size={18} />}</div>
            <div className="stat-lbl muted small">{t(tile.label)}</div>
          </div>
        ))}
      </div>

      <div className="section-title">{t("prof.connections")}</div>
      <div className="account-grid">
        {plats.map((c) => (
          <AccountCard key={c.platform} ctl={c} token={token} onGoSetup={onGoSetup} />
        ))}
      </div>

      <div className="two-col">
        <PrefsCard />
        <PasswordCard token={token} t={t} />
      </div>

      <LogoutCard onLogout={onLogout} t={t} />
    </div>
  );
}

function PrefsCard() {
  const { t, lang, setLang } = useTexts();
  return (
    <div className="card prefs-card">
      <div className="card-head">
        <span className="card-title">{t("prof.prefs")}</span>
      </div>
      <div className="field">
        <span className="field-label">{t("prof.language")}</span>
        <div className="lang-pick">
          {LANGUAGES.map((l) => (
            <button key={l.code} type="button" className={l.code === lang ? "on" : undefined} onClick={() => setLang(l.code)}>
              <FlagIcon code={l.code} /> {l.label}
            </button>
          ))}
        </div>
      </div>
      <div className="kv">
        <span className="muted">{t("prof.version")}</span> <b>v{APP_VERSION}</b>{" "}
        <span className="muted small">{t("prof.autoUpdate")}</span>
      </div>
    </div>
  );
}

type PwResult = { ok: true } | { ok: false; msg: string } | null;

function PasswordCard({ token, t }: { token: string; t: T }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<PwResult>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const hint = passwordHint(next, confirm);
  const ready = passwordReady(current, next, confirm);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setResult(null);
    if (!ready || busy) return;
    setBusy(true);
    try {
      await changePassword(token, current, next);
      if (!live.current) return;
      setResult({ ok: true });
      setCurrent("");
      setNext("");
      setConfirm("");
    } catch (err) {
      if (live.current) setResult({ ok: false, msg: err instanceof Error ? err.message : String(err) });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const field = (label: string, name: string, value: string, set: (v: string) => void, auto: string) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <PasswordInput name={name} value={value} onChange={(e) => set(e.target.value)} autoComplete={auto} required />
    </label>
  );

  return (
    <form className="card pw-card" onSubmit={submit}>
      <div className="card-head">
        <span className="card-title">{t("pw.title")}</span>
      </div>
      {field(t("pw.current"), "current-password", current, setCurrent, "current-password")}
      {field(t("pw.new"), "new-password", next, setNext, "new-password")}
      {field(t("pw.confirm"), "confirm-password", confirm, setConfirm, "new-password")}
      {hint === "match" ? (
        <div className="pw-hint small ok-text">{t("pw.match")}</div>
      ) : hint ? (
        <div className="pw-hint small err-text">{t(hint === "tooShort" ? "pw.tooShort" : "pw.mismatch")}</div>
      ) : null}
      {result?.ok ? (
        <div className="pw-result small ok-text" role="status">
          <IconCheck size={13} /> {t("pw.changed")}
        </div>
      ) : result ? (
        <div className="pw-result small err-text" role="alert">
          {" "}
          {result.msg}
        </div>
      ) : null}
      <button type="submit" className="btn btn-primary" disabled={busy || !ready}>
        {busy ? <Spinner size={14} /> : null} {t("pw.save")}
      </button>
    </form>
  );
}

function LogoutCard({ onLogout, t }: { onLogout: () => void; t: T }) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), LOGOUT_ARMED_MS);
    return () => clearTimeout(timer);
  }, [armed]);

  return (
    <div className="card logout-card">
      <div className="grow">
        <b>{t("prof.logoutTitle")}</b>
        <div className="muted small">{t("prof.logoutHint")}</div>
      </div>
      <button
        type="button"
        className={armed ? "btn btn-danger" : "btn btn-secondary"}
        onClick={() => (armed ? onLogout() : setArmed(true))}
      >
        <IconLogout /> {armed ? t("prof.logoutConfirm") : t("nav.logout")}
      </button>
    </div>
  );
}
