import { useState, type FormEvent } from "react";
import { APP_VERSION, FLAVOR, login, register, type User } from "../api/api";
import { LanguageFlags, PasswordInput, PlatformBadge, Spinner } from "../components/components";
import { IconCheck } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { LOGO } from "./logo";
import { countryFromLang, usableMember } from "./session";

type Mode = "login" | "register";

const MIN_PASSWORD = 6;

/** `user` is null when the reply carried a token but no member: the root then asks the backend for it. */
export function AuthScreen({ onSuccess }: { onSuccess: (token: string, user: User | null) => void }) {
  const { t } = useTexts();
  const [mode, setMode] = useState<Mode>("login");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const reg = mode === "register";

  const switchTo = (m: Mode) => {
    setMode(m);
    setError("");
    setNotice("");
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    // The field's own minimum only holds for typed values; a filled-in one must not slip through.
    if (reg && password.length < MIN_PASSWORD) return;
    setError("");
    setNotice("");
    setBusy(true);
    try {
      if (!reg) {
        const r = await login(email, password);
        if (typeof r.token !== "string" || r.token === "") throw new Error("resposta inválida do servidor");
        onSuccess(r.token, usableMember(r.user));
      } else {
        const r = await register({ email, name, password, country: countryFromLang(navigator.language) });
        if (typeof r.token === "string" && r.token !== "") {
          onSuccess(r.token, usableMember(r.user));
        } else {
          setMode("login");
          setNotice(typeof r.message === "string" && r.message !== "" ? r.message : t("auth.pendingMsg"));
          setPassword("");
        }
      }
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="auth">
      <div className="auth-top">
        <LanguageFlags />
      </div>
      <div className="auth-card card">
        <img className="auth-logo" src={LOGO} alt="Vantrel" />
        <h1>{reg ? t("auth.createTitle") : t("auth.welcome")}</h1>
        <p className="muted">{reg ? t("auth.createSubtitle") : t("app.tagline")}</p>
        <div className="seg seg-full" role="tablist">
          <button type="button" role="tab" aria-selected={!reg} className={reg ? "" : "on"} onClick={() => switchTo("login")}>
            {t("auth.login")}
          </button>
          <button type="button" role="tab" aria-selected={reg} className={reg ? "on" : ""} onClick={() => switchTo("register")}>
            {t("auth.register")}
          </button>
        </div>
        {notice ? (
          <div className="notice notice-ok" role="status">
            <IconCheck size={16} />
            <span>{notice}</span>
          </div>
        ) : null}
        <form className="auth-form" onSubmit={submit}>
          {reg ? (
            <label className="field">
              <span className="field-label">{t("auth.name")}</span>
              <input
                key="name"
                name="name"
                value={name}
                onChange={(e) => setName(e.target.value)}
                autoComplete="name"
                required
                autoFocus
              />
            </label>
          ) : null}
          <label className="field">
            <span className="field-label">{t("auth.email")}</span>
            <input
              key={reg ? "email-r" : "email-l"}
              name="email"
              type="email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              autoComplete="username"
              required
              autoFocus={!reg}
            />
          </label>
          <label className="field">
            <span className="field-label">{t("auth.password")}</span>
            <PasswordInput
              name="password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              autoComplete={reg ? "new-password" : "current-password"}
              minLength={reg ? MIN_PASSWORD : undefined}
              required
            />
            {reg ? <span className="muted small">{t("pw.tooShort")}</span> : null}
          </label>
          {error ? (
            <div className="form-err" role="alert">
              {error}
            </div>
          ) : null}
          <button type="submit" className="btn btn-primary btn-lg btn-block" disabled={busy}>
            {busy ? (
              <>
                <Spinner size={15} /> {reg ? t("auth.registering") : t("auth.loggingIn")}
              </>
            ) : reg ? (
              t("auth.register")
            ) : (
              t("auth.login")
            )}
          </button>
        </form>
        {reg ? <p className="muted small center">{t("auth.approvalNote")}</p> : null}
      </div>
      <div className="auth-foot">
        {FLAVOR ? <PlatformBadge platform={FLAVOR} /> : null}
        <span>v{APP_VERSION}</span>
      </div>
    </div>
  );
}
