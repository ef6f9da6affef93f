export type TextTree = { [name: string]: string | TextTree };

// One chunk per language: the window loads only the one it shows.
const SOURCES: Readonly<Record<string, () => Promise<{ default: TextTree }>>> = {
  zh_CN: () => import("./zh_CN.json"),
  en_US: () => import("./en_US.json"),
};

/** Both languages, in the order the settings page offers them. */
export const LANGS: readonly string[] = Object.keys(SOURCES);
export const FALLBACK_LANG = "en_US";
export const LANGUAGE_STORAGE_KEY = "language";

/** The texts loaded so far, by language; lookups in a language not loaded give the key. */
export const TEXTS: Record<string, TextTree> = {};
const loading = new Map<string, Promise<TextTree | null>>();

function isLang(code: string): boolean {
  return Object.prototype.hasOwnProperty.call(SOURCES, code);
}

export function textsLoaded(lang: string): boolean {
  return Object.prototype.hasOwnProperty.call(TEXTS, lang);
}

/**
 * Loads the texts of `lang` once; null for a language without texts or when loading fails (said on the
 * console; a later call tries again).
 */
export function loadTexts(lang: string): Promise<TextTree | null> {
  if (!isLang(lang)) return Promise.resolve(null);
  if (textsLoaded(lang)) return Promise.resolve(TEXTS[lang]!);
  let pending = loading.get(lang);
  if (!pending) {
    pending = SOURCES[lang]!().then(
      (module) => {
        TEXTS[lang] = module.default;
        return module.default;
      },
      (error: unknown) => {
        loading.delete(lang);
        console.error(`[i18n] loading the ${lang} texts failed:`, error);
        return null;
      },
    );
    loading.set(lang, pending);
  }
  return pending;
}

/**
 * The text of a dotted key in `lang`. A missing key, or one that names a group, gives the key itself, so
 * error messages that are not keys pass through unchanged; null and undefined give "".
 */
export function lookupText(lang: string, key: unknown): string {
  if (typeof key !== "string" || key === "") {
    return key === null || key === undefined ? "" : String(key);
  }
  let node: string | TextTree | undefined = textsLoaded(lang) ? TEXTS[lang] : undefined;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string" || !Object.prototype.hasOwnProperty.call(node, part)) {
      return key;
    }
    node = node[part];
  }
  return typeof node === "string" ? node : key;
}

/** Replaces the first "{name}" of `text` by `value`. */
export function fillPlaceholder(text: string, name: string, value: string): string {
  const mark = `{${name}}`;
  const at = text.indexOf(mark);
  return at < 0 ? text : text.slice(0, at) + value + text.slice(at + mark.length);
}

export type LangSources = { storage: () => string | null; browserLanguage: string | undefined };

/** Stored code, else the browser's language with "-" as "_", else English; storage errors go to the console. */
export function chooseLanguage(sources: LangSources): string {
  try {
    const stored = sources.storage();
    if (stored !== null && isLang(stored)) return stored;
  } catch (error) {
    console.error("[i18n] getDefaultLang() failed:", error);
  }
  const browser = (sources.browserLanguage ?? "").replaceAll("-", "_");
  if (isLang(browser)) return browser;
  return FALLBACK_LANG;
}

/** Every dotted key of a tree, in order. */
export function textKeys(tree: TextTree, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === "string" ? [prefix + name] : textKeys(value, `${prefix}${name}.`),
  );
}
