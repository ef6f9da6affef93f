import { type ReactNode, createContext, useCallback, useContext, useMemo, useState } from "react";
import { LANGS, LANGUAGE_STORAGE_KEY, chooseLanguage, lookupText } from "./texts";

export { LANGS, TEXTS, fillPlaceholder, lookupText } from "./texts";

export type I18n = {
  lang: string;
  langs: readonly string[];
  setLang: (lang: string) => void;
  t: (key: string) => string;
};

const OUTSIDE: I18n = {
  lang: "en_US",
  langs: LANGS,
  setLang: () => {},
  t: (key: string) => (typeof key === "string" ? key : key === null || key === undefined ? "" : String(key)),
};

const I18nContext = createContext<I18n>(OUTSIDE);

function startLanguage(): string {
  return chooseLanguage({
    storage: () => window.localStorage.getItem(LANGUAGE_STORAGE_KEY),
    browserLanguage: typeof navigator === "undefined" ? undefined : navigator.language,
  });
}

/** Holds the current language for everything inside; a change shows at the next render, without a reload. */
export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setCurrent] = useState(startLanguage);
  const setLang = useCallback((code: string) => {
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
    } catch (error) {
      console.error("[i18n] storing the language failed:", error);
    }
    setCurrent(code);
  }, []);
  const value = useMemo<I18n>(
    () => ({ lang, langs: LANGS, setLang, t: (key: string) => lookupText(lang, key) }),
    [lang, setLang],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  return useContext(I18nContext);
}
