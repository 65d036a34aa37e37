// Presentational building blocks shared by every screen. None talks to the network or the host.
import { useCallback, useState, type ChangeEvent, type InputHTMLAttributes } from "react";
import { channelLink, PLATFORMS, type PlatformKey } from "../api/api";
import { LANGUAGES, useTexts } from "../i18n/i18n";
import { avatarFontSize, initials } from "./avatar";
import { IconExternal, IconEye, IconEyeOff, IconScreen, IconTwitch, IconYouTube } from "./icons";

export function Spinner({ size = 20 }: { size?: number }) {
  return <span className="vn-spinner" style={{ width: size, height: size }} />;
}

export function LoadingCenter({ label = "Carregando…" }: { label?: string }) {
  return (
    <div className="loading-center">
      <Spinner size={18} /> {label}
    </div>
  );
}

export function Equalizer() {
  return (
    <span className="eq" aria-hidden="true">
      <i />
      <i />
      <i />
    </span>
  );
}

export function PlatformGlyph({ platform, size }: { platform: PlatformKey | string; size?: number }) {
  if (platform === "twitch") return <IconTwitch size={size} />;
  if (platform === "youtube") return <IconYouTube size={size} />;
  return <IconScreen size={size} />;
}

export function PlatformBadge({ platform }: { platform: PlatformKey }) {
  const label = PLATFORMS[platform].label;
  return (
    <span className={`plat-badge plat-${platform}`} title={label}>
      <PlatformGlyph platform={platform} size={11} /> {label}
    </span>
  );
}

/**
 * Whether the picture at `src` failed to load (the browser would draw its broken-image mark), with the
 * handlers of its `img` that find out. A new address is tried anew.
 */
export function usePictureFailure(src: string | null | undefined) {
  const [failed, setFailed] = useState<string | null>(null);
  const onError = useCallback(() => setFailed(src ?? null), [src]);
  // A picture that fails before it is on the page raises its error before anything listens: ask again.
  const ref = useCallback(
    (img: HTMLImageElement | null) => {
      if (img && img.complete && img.naturalWidth === 0 && img.decode) img.decode().catch(onError);
    },
    [onError],
  );
  return { failed: !!src && failed === src, onError, ref };
}

export function Avatar({ name, src, size = 32 }: { name?: string | null; src?: string | null; size?: number }) {
  const picture = usePictureFailure(src);
  const style = { width: size, height: size, fontSize: avatarFontSize(size) };
  if (src && picture.failed) return <span className="avatar" style={style} />;
  if (src) {
    return (
      <img className="avatar" src={src} alt="" referrerPolicy="no-referrer" style={style} onError={picture.onError} ref={picture.ref} />
    );
  }
  return (
    <span className="avatar avatar-ini" style={style}>
      {initials(name)}
    </span>
  );
}

export interface AccountLineProps {
  acc: { platform: PlatformKey; slug: string; avatar?: string | null; url?: string | null };
}

export function AccountLine({ acc }: AccountLineProps) {
  const p = PLATFORMS[acc.platform];
  return (
    <a
      className={`acc-line plat-hover-${acc.platform}`}
      href={channelLink(acc.platform, acc.slug, acc.url)}
      target="_blank"
      rel="noreferrer noopener"
    >
      <Avatar name={acc.slug} src={acc.avatar} size={38} />
      <span className="acc-id">
        <b>@{acc.slug}</b>
        <span className="muted small">
          {p.host}/{p.path(acc.slug)} <IconExternal size={11} />
        </span>
      </span>
    </a>
  );
}

export interface SwitchRowProps {
  checked?: boolean;
  onChange?: (e: ChangeEvent<HTMLInputElement>) => void;
  label?: string;
  hint?: string;
  disabled?: boolean;
}

export function SwitchRow({ checked, onChange, label, hint, disabled }: SwitchRowProps) {
  return (
    <label className={disabled ? "switch-row is-disabled" : "switch-row"}>
      <span className="switch-text">
        <span className="switch-label">{label}</span>
        {hint ? <span className="muted small">{hint}</span> : null}
      </span>
      <input type="checkbox" className="switch" checked={!!checked} disabled={disabled} onChange={onChange ?? (() => {})} />
    </label>
  );
}

export function PasswordInput(props: Omit<InputHTMLAttributes<HTMLInputElement>, "type">) {
  const [shown, setShown] = useState(false);
  return (
    <span className="pw-wrap">
      <input {...props} type={shown ? "text" : "password"} />
      <button
        type="button"
        className="pw-eye"
        tabIndex={-1}
        aria-label={shown ? "ocultar" : "mostrar"}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <IconEyeOff size={16} /> : <IconEye size={16} />}
      </button>
    </span>
  );
}

export function FlagIcon({ code }: { code: string }) {
  const label = LANGUAGES.find((l) => l.code === code && code !== "en")?.label ?? "English";
  let body;
  if (code === "pt") {
    body = (
      <>
        <rect width="28" height="20" fill="#009b3a" />
        <path d="M14 2.5 25 10 14 17.5 3 10z" fill="#fedf00" />
        <circle cx="14" cy="10" r="4" fill="#002776" />
      </>
    );
  } else if (code === "es") {
    body = (
      <>
        <rect width="28" height="20" fill="#aa151b" />
        <rect y="5" width="28" height="10" fill="#f1bf00" />
      </>
    );
  } else {
    body = (
      <>
        <rect width="28" height="20" fill="#fff" />
        {[0, 5.71, 11.43, 17.14].map((y) => (
          <rect key={y} y={y} width="28" height="2.86" fill="#b22234" />
        ))}
        <rect width="12" height="11.43" fill="#3c3b6e" />
      </>
    );
  }
  return (
    <svg className="flag" width="28" height="20" viewBox="0 0 28 20" role="img" aria-label={label}>
      {body}
    </svg>
  );
}

export function LanguageFlags() {
  const { lang, setLang } = useTexts();
  return (
    <div className="lang-flags">
      {LANGUAGES.map((l) => (
        <button
          key={l.code}
          type="button"
          className={l.code === lang ? "flag-btn on" : "flag-btn"}
          title={l.label}
          onClick={() => setLang(l.code)}
        >
          <FlagIcon code={l.code} />
        </button>
      ))}
    </div>
  );
}
