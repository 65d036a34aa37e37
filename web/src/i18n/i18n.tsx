import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { LANGUAGES, TEXTS, type LangCode } from "./texts";

export type Params = Record<string, unknown>;
export type T = (key: string, params?: Params) => string;

const LANG_KEY = "vn_lang";

export function isLangCode(v: unknown): v is LangCode {
  return typeof v === "string" && Object.prototype.hasOwnProperty.call(TEXTS, v);
}

/** Chosen language, then English, then the key itself; placeholders only when parameters are given. */
export function translate(lang: string, key: string, params?: Params): string {
  const table = TEXTS[lang as LangCode];
  let text: string;
  if (table && Object.prototype.hasOwnProperty.call(table, key)) text = table[key];
  else if (Object.prototype.hasOwnProperty.call(TEXTS.en, key)) text = TEXTS.en[key];
  else text = key;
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
