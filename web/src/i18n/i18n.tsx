import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { LANGUAGES, LINUX_TEXTS, TEXTS, type LangCode } from "./texts";

export type Params = Record<string, unknown>;
export type T = (key: string, params?: Params) => string;

const LANG_KEY = "vn_lang";

export function isLangCode(v: unknown): v is LangCode {
  return typeof v === "string" && Object.prototype.hasOwnProperty.call(TEXTS, v);
}

/** The operating system as far as the texts care: Linux names its own tray, every other system keeps the texts. */
export type TextSystem = "linux" | "other";

export function textSystemOf(nav: { platform?: string; userAgent?: string } | undefined): TextSystem {
  const platform = nav?.platform || nav?.userAgent || "";
  return /linux/i.test(platform) && !/android/i.test(platform) ? "linux" : "other";
}

const SYSTEM = textSystemOf(typeof navigator === "undefined" ? undefined : navigator);

const has = (table: Record<string, string> | undefined, key: string): table is Record<string, string> =>
  !!table && Object.prototype.hasOwnProperty.call(table, key);

/** Chosen language, then English, then the key itself; placeholders only when parameters are given. */
export function translate(lang: string, key: string, params?: Params, system: TextSystem = SYSTEM): string {
  const lookup = (code: string) => {
    const own = system === "linux" ? LINUX_TEXTS[code as LangCode] : undefined;
    if (has(own, key)) return own[key];
    const table = TEXTS[code as LangCode];
    return has(table, key) ? table[key] : undefined;
  };
  const text = lookup(lang) ?? lookup("en") ?? key;
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/** The stored choice when it is a known code, else the browser's language when it is one of ours, else English. */
export function startLanguage(stored: string | null | undefined, browserTag: string | null | undefined): LangCode {
  if (isLangCode(stored)) return stored;
  const two = (browserTag || "pt").slice(0, 2).toLowerCase();
  return isLangCode(two) ? two : "en";
}

function readStored(): string | null {
  try {
    return localStorage.getItem(LANG_KEY);
  } catch {
    return null;
  }
}

export interface TextsValue {
  lang: LangCode;
  setLang(code: LangCode): void;
  t: T;
}

const TextsContext = createContext<TextsValue>({
  lang: "pt",
  setLang: () => {},
  t: (key) => key,
});

export function TextProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<LangCode>(() => startLanguage(readStored(), navigator.language));

  useLayoutEffect(() => {
    document.documentElement.setAttribute("lang", lang);
  }, [lang]);

  const setLang = useCallback((code: LangCode) => {
    try {
      localStorage.setItem(LANG_KEY, code);
    } catch {
      // A full or blocked storage only loses the choice for the next start.
    }
    setLangState(code);
  }, []);

  const value = useMemo<TextsValue>(
    () => ({ lang, setLang, t: (key, params) => translate(lang, key, params) }),
    [lang, setLang],
  );
  return <TextsContext value={value}>{children}</TextsContext>;
}

export function useTexts(): TextsValue {
  return useContext(TextsContext);
}

export { LANGUAGES };
export type { LangCode };
