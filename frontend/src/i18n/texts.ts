import enUS from "./en_US.json";
import zhCN from "./zh_CN.json";

export type TextTree = { [name: string]: string | TextTree };

/** Both languages, in the order the settings page offers them. */
export const TEXTS: Record<string, TextTree> = { zh_CN: zhCN, en_US: enUS };
export const LANGS: readonly string[] = Object.keys(TEXTS);
export const FALLBACK_LANG = "en_US";
export const LANGUAGE_STORAGE_KEY = "language";

/**
 * The text of a dotted key in `lang`. A missing key, or one that names a group, gives the key itself, so
 * error messages that are not keys pass through unchanged; null and undefined give "".
 */
export function lookupText(lang: string, key: unknown): string {
  if (typeof key !== "string" || key === "") {
    return key === null || key === undefined ? "" : String(key);
  }
  let node: string | TextTree | undefined = TEXTS[lang];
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
    if (stored !== null && Object.prototype.hasOwnProperty.call(TEXTS, stored)) return stored;
  } catch (error) {
    console.error("[i18n] getDefaultLang() failed:", error);
  }
  const browser = (sources.browserLanguage ?? "").replaceAll("-", "_");
  if (Object.prototype.hasOwnProperty.call(TEXTS, browser)) return browser;
  return FALLBACK_LANG;
}

/** Every dotted key of a tree, in order. */
export function textKeys(tree: TextTree, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === "string" ? [prefix + name] : textKeys(value, `${prefix}${name}.`),
  );
}
