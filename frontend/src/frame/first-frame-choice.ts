import { FALLBACK_LANG, LANGS, LANGUAGE_STORAGE_KEY } from "../i18n/texts";
import { ROUTES, loaderFor, routeOf } from "./routes";

/**
 * The script the document runs first, before anything else is parsed. It marks the system's colour scheme,
 * as the frame marks it once it runs, and, on an address that shows the start page, which drawn first
 * frame shows: the one in the language the window starts in, chosen as `startLanguage` chooses it. A
 * classic script of its own (the page's policy runs no inline script), first in the head: further down it
 * would wait for the style sheet, and the bundle, loading meanwhile, would run before the first paint.
 */
export function firstFrameChoiceScript(): string {
  const start = loaderFor("/");
  const startRoutes = Object.keys(ROUTES).filter((route) => ROUTES[route] === start);
  const data = [startRoutes, LANGS, LANGUAGE_STORAGE_KEY, FALLBACK_LANG].map((value) => JSON.stringify(value));
  return `(function (routeOf, startRoutes, langs, key, fallback) {
  var root = document.documentElement;
  var dark = typeof window.matchMedia !== "function" || window.matchMedia("(prefers-color-scheme: dark)").matches;
  root.setAttribute("data-scheme", dark ? "dark" : "light");
  if (startRoutes.indexOf(routeOf(window.location.pathname)) < 0) return;
  var has = function (lang) { return langs.indexOf(lang) >= 0; };
  var stored = null;
  try { stored = window.localStorage.getItem(key); } catch (e) {}
  var browser = String(navigator.language || "").split("-").join("_");
  root.setAttribute("data-first-frame", stored !== null && has(stored) ? stored : has(browser) ? browser : fallback);
})(${[routeOf.toString(), ...data].join(", ")});
`;
}
