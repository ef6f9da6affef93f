import type { Theme } from "@fluentui/react-components";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseLanguage } from "../i18n/texts";
import { usedTokens } from "./first-frame";
import { firstFrameChoiceScript } from "./first-frame-choice";

type Case = {
  what: string;
  path: string;
  stored: string | null | "throws";
  browser: string;
  dark: boolean | undefined;
  lang: string | null;
  scheme: "dark" | "light";
};

describe("the first frame's choice script", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
    delete (window as { matchMedia?: unknown }).matchMedia;
    document.documentElement.removeAttribute("data-first-frame");
    document.documentElement.removeAttribute("data-scheme");
    window.history.replaceState(null, "", "/");
  });

  // what, address, stored choice, browser language, dark scheme (undefined: no media queries), drawn frame, scheme
  const rows: [string, string, Case["stored"], string, boolean | undefined, string | null, Case["scheme"]][] = [
    ["stored choice", "/", "zh_CN", "en-US", true, "zh_CN", "dark"],
    ["unknown stored, browser's", "/", "fr_FR", "zh-CN", false, "zh_CN", "light"],
    ["storage fails, no such browser language", "/index.html", "throws", "en-GB", undefined, "en_US", "dark"],
    ["nothing stored", "/", null, "zh-CN", true, "zh_CN", "dark"],
    ["the start page's other address", "/community/community-home/CommunityHome/", "en_US", "zh-CN", false, "en_US", "light"],
    ["another page: outline only", "/settings", "zh_CN", "zh-CN", false, null, "light"],
    ["unknown page: outline only", "/nowhere", null, "en-US", true, null, "dark"],
  ];
  const cases: Case[] = rows.map(([what, path, stored, browser, dark, lang, scheme]) => ({
    what, path, stored, browser, dark, lang, scheme,
  }));

  it.each(cases)("$what", (c) => {
    window.history.replaceState(null, "", c.path);
    if (c.stored === "throws") {
      vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new Error("storage is off");
      });
      vi.spyOn(console, "error").mockImplementation(() => {});
    } else if (c.stored !== null) {
      localStorage.setItem("language", c.stored);
    }
    vi.spyOn(navigator, "language", "get").mockReturnValue(c.browser);
    if (c.dark !== undefined) {
      const dark = c.dark;
      window.matchMedia = ((query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && dark })) as never;
    }

    new Function(firstFrameChoiceScript())();

    const root = document.documentElement;
    expect(root.getAttribute("data-first-frame")).toBe(c.lang);
    expect(root.getAttribute("data-scheme")).toBe(c.scheme);
    if (c.lang !== null) {
      // The frame the script shows is the language the frame itself then starts in.
      const storage = () => window.localStorage.getItem("language");
      expect(chooseLanguage({ storage, browserLanguage: c.browser })).toBe(c.lang);
    }
  });
});

describe("the first frame's theme tokens", () => {
  it("keeps the tokens the frame refers to and those their values refer to, once each", () => {
    const theme = { a: "var(--b)", b: "1px", c: "red", d: "calc(var(--d) + var(--b))" } as unknown as Theme;
    const used = usedTokens(theme, ".x { width: var(--a); color: var(--unknown); } .y { margin: var(--d) }");
    expect([...used].sort()).toEqual(["a", "b", "d"]);
  });
});
