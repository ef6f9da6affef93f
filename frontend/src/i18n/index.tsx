import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { LANGS, LANGUAGE_STORAGE_KEY, chooseLanguage, loadTexts, lookupText, textsLoaded } from "./texts";

export { LANGS, TEXTS, fillPlaceholder, loadTexts, lookupText } from "./texts";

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

/** The language the window starts in: the stored choice, else the browser's, else English. */
export function startLanguage(): string {
  return chooseLanguage({
    storage: () => window.localStorage.getItem(LANGUAGE_STORAGE_KEY),
    browserLanguage: typeof navigator === "undefined" ? undefined : navigator.language,
  });
}

/**
 * Holds the current language for everything inside; a change shows once its texts have loaded, without a
 * reload. The start language's texts are best loaded before the first render (`loadTexts`), else the
 * keys show until they arrive.
 */
export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setCurrent] = useState(startLanguage);
  const [loaded, setLoaded] = useState(() => textsLoaded(lang));
  // A later choice wins over an earlier one whose texts are still loading.
  const latest = useRef(0);

  useEffect(() => {
    if (textsLoaded(lang)) {
      setLoaded(true);
      return;
    }
    let current = true;
    setLoaded(false);
    void loadTexts(lang).then(() => {
      if (current) setLoaded(textsLoaded(lang));
    });
    return () => {
      current = false;
    };
  }, [lang]);

  const setLang = useCallback((code: string) => {
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
    } catch (error) {
      console.error("[i18n] storing the language failed:", error);
    }
    const mine = ++latest.current;
    void loadTexts(code).then(() => {
      if (mine === latest.current) setCurrent(code);
    });
  }, []);

  const value = useMemo<I18n>(
    () => ({ lang, langs: LANGS, setLang, t: (key: string) => lookupText(lang, key) }),
    // `loaded` renews `t` once the texts arrive.
    [lang, setLang, loaded],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  return useContext(I18nContext);
}
