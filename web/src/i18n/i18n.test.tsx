import { describe, expect, it } from "vitest";
import { afterEach } from "vitest";
import { render, screen, act, cleanup } from "@testing-library/react";
import { TEXTS } from "./texts";
import { startLanguage, textSystemOf, translate, TextProvider, useTexts } from "./i18n";

describe("dictionary", () => {
  it("holds the same 240 keys in every language, each with the placeholders the callers pass", () => {
    const keys = Object.keys(TEXTS.pt).sort();
    expect(keys).toHaveLength(240);
    expect(Object.keys(TEXTS.en).sort()).toEqual(keys);
    expect(Object.keys(TEXTS.es).sort()).toEqual(keys);
    const names = (s: string) => [...new Set(s.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
    // {name} is added in English and Spanish for these five; everything else keeps the Portuguese set.
    const addsName = ["setup.waiting", "acc.watchHint", "plat.swapHint", "plat.maxViewsHint", "plat.pinnedHint"];
    for (const k of keys) {
      const want = addsName.includes(k) ? ["{name}"] : names(TEXTS.pt[k]);
      expect([k, names(TEXTS.en[k])]).toEqual([k, want]);
      expect([k, names(TEXTS.es[k])]).toEqual([k, want]);
    }
  });
});

describe("platform words", () => {
  it("names the system tray instead of the Windows one on Linux, in every language, and changes nothing else", () => {
    const linux = {
      pt: "Esconde o app na bandeja do sistema e continua contando (não pausa nada). Clique no ícone da bandeja para voltar.",
      en: "Hides the app in the system tray and keeps counting (nothing pauses). Click the tray icon to bring it back.",
      es: "Oculta la app en la bandeja del sistema y sigue contando (no pausa nada). Haz clic en el icono de la bandeja para volver.",
    };
    for (const lang of ["pt", "en", "es"] as const) {
      expect(translate(lang, "nav.trayHint", undefined, "linux")).toBe(linux[lang]);
      expect(translate(lang, "nav.trayHint", undefined, "other")).toBe(TEXTS[lang]["nav.trayHint"]);
      expect(TEXTS[lang]["nav.trayHint"]).toMatch(/Windows/);
      for (const key of Object.keys(TEXTS[lang]).filter((k) => k !== "nav.trayHint")) {
        expect([key, translate(lang, key, undefined, "linux")]).toEqual([key, TEXTS[lang][key]]);
      }
    }
    expect(translate("xx", "nav.trayHint", undefined, "linux")).toBe(linux.en);
  });

  it.each([
    [{ platform: "Linux x86_64" }, "linux"],
    [{ platform: "", userAgent: "Mozilla/5.0 (X11; Linux x86_64) Chrome/140" }, "linux"],
    [{ platform: "Win32" }, "other"],
    [{ platform: "MacIntel" }, "other"],
    [{ platform: "", userAgent: "Mozilla/5.0 (Linux; Android 14)" }, "other"],
    [undefined, "other"],
  ])("reads %j as %s", (nav, want) => {
    expect(textSystemOf(nav)).toBe(want);
  });
});

describe("t", () => {
  it.each([
    ["pt", "nav.profile", undefined, "Perfil"],
    ["en", "nav.profile", undefined, "Profile"],
    ["xx", "nav.profile", undefined, "Profile"],
    ["es", "no.suchKey", undefined, "no.suchKey"],
    ["pt", "warn.stage", undefined, TEXTS.pt["warn.stage"]],
    ["en", "mv.rotation", { a: 3 }, "rotation 3 of {b}"],
    ["pt", "mv.rotation", { a: 0, b: 0 }, "rodízio 0 de 0"],
    ["en", "plat.resetHint", { name: "YouTube" }, TEXTS.en["plat.resetHint"].replaceAll("{name}", "YouTube")],
    ["pt", "upd.error", { msg: "{v}" }, "Não foi possível atualizar: {v}"],
  ] as const)("%s %s %o", (lang, key, params, want) => {
    expect(translate(lang, key, params as Record<string, unknown> | undefined)).toBe(want);
  });

  it("puts the level into the warning", () => {
    expect(translate("pt", "warn.stage", { n: 2 })).toMatch(/^Aviso 2\/3:/);
  });
});

describe("language at start", () => {
  it.each([
    ["fr", "fr-FR", "en"],
    ["fr", "es-419", "es"],
    [null, "pt-BR", "pt"],
    [null, "", "pt"],
    [null, undefined, "pt"],
    ["en", "pt-BR", "en"],
    ["es", "en-US", "es"],
    [null, "EN-gb", "en"],
    [null, "de", "en"],
  ])("stored %s, browser %s gives %s", (stored, browser, want) => {
    expect(startLanguage(stored, browser)).toBe(want);
  });
});

describe("TextProvider", () => {
  afterEach(cleanup);
  function Probe() {
    const { lang, setLang, t } = useTexts();
    return (
      <button type="button" onClick={() => setLang("en")}>
        {lang}:{t("nav.profile")}
      </button>
    );
  }

  it("switches every text at once, stores the choice and marks the document", () => {
    localStorage.setItem("vn_lang", "pt");
    render(
      <TextProvider>
        <Probe />
      </TextProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("pt:Perfil");
    expect(document.documentElement.lang).toBe("pt");
    act(() => screen.getByRole("button").click());
    expect(screen.getByRole("button").textContent).toBe("en:Profile");
    expect(localStorage.getItem("vn_lang")).toBe("en");
    expect(document.documentElement.lang).toBe("en");
  });

  it("outside a provider yields Portuguese and the key itself", () => {
    render(<Probe />);
    expect(screen.getByRole("button").textContent).toBe("pt:nav.profile");
  });
});
