import { describe, expect, it, vi } from "vitest";
import { LANGS, TEXTS, chooseLanguage, fillPlaceholder, lookupText, textKeys } from "./texts";

describe("text tables", () => {
  it("hold the same 244 keys in 32 groups in both languages, zh_CN first", () => {
    expect(LANGS).toEqual(["zh_CN", "en_US"]);
    const zh = textKeys(TEXTS.zh_CN!);
    const en = textKeys(TEXTS.en_US!);
    // The table's 232, the queue's notice for a file it cannot install, and 11 texts of the settings pages and
    // of texts that were written into the code (elapsed times, a picture's name, a queue error).
    expect(zh).toHaveLength(244);
    expect(en).toEqual(zh);
    expect(new Set(zh.map((k) => k.split(".")[0])).size).toBe(32);
  });

  it.each([
    ["en_US", "device.lastChargePrefix", " Last charged "],
    ["zh_CN", "device.lastChargePrefix", " 上次充电"],
    ["en_US", "device.actions.qrTitle", "Device QR Code: "],
    ["en_US", "productInfo.incompatibleSuffix", ""],
    ["zh_CN", "productInfo.incompatibleSuffix", "不兼容"],
    ["en_US", "providerName.bandbbs", "BandBBS"],
  ])("%s %s keeps its spaces exactly", (lang, key, text) => {
    expect(lookupText(lang, key)).toBe(text);
  });
});

describe("lookupText", () => {
  it.each<[string, unknown, string]>([
    ["zh_CN", "nav.home", "主页"],
    ["en_US", "nav.home", "Home"],
    ["en_US", "device.features.installApp", "Install quick app"],
    ["en_US", "nav", "nav"], // a group gives its key
    ["en_US", "nav.home.deeper", "nav.home.deeper"], // past a leaf
    ["en_US", "no.such.key", "no.such.key"],
    ["en_US", "Connection refused by peer", "Connection refused by peer"], // an error text passes through
    ["en_US", "", ""],
    ["en_US", null, ""],
    ["en_US", undefined, ""],
    ["en_US", 42, "42"],
    ["xx_XX", "nav.home", "nav.home"], // an unknown language set by setLang
    ["en_US", "nav.toString", "nav.toString"], // inherited names are not texts
  ])("%s %j -> %j", (lang, key, text) => {
    expect(lookupText(lang, key)).toBe(text);
  });
});

describe("fillPlaceholder", () => {
  it("replaces only the first occurrence", () => {
    expect(fillPlaceholder(lookupText("en_US", "updateDialog.title"), "version", "1.2.0")).toBe(
      "New Version Available: 1.2.0",
    );
    expect(fillPlaceholder("{a} and {a}", "a", "x")).toBe("x and {a}");
    expect(fillPlaceholder("none", "a", "x")).toBe("none");
  });
});

describe("loadTexts", () => {
  it("loads only the language asked for, once, and lookups in another give the key until it is loaded", async () => {
    vi.resetModules();
    const fresh = await import("./texts");
    expect(fresh.TEXTS).toEqual({});
    const first = fresh.loadTexts("en_US");
    expect(fresh.loadTexts("en_US")).toBe(first);
    expect(fresh.lookupText("en_US", "nav.home")).toBe("nav.home");
    await first;
    expect(Object.keys(fresh.TEXTS)).toEqual(["en_US"]);
    expect(fresh.textsLoaded("zh_CN")).toBe(false);
    expect(fresh.lookupText("en_US", "nav.home")).toBe("Home");
    expect(fresh.lookupText("zh_CN", "nav.home")).toBe("nav.home");
    await fresh.loadTexts("zh_CN");
    expect(fresh.lookupText("zh_CN", "nav.home")).toBe("主页");
  });

  it.each(["fr_FR", "toString", ""])("gives null for %j, which has no texts", async (lang) => {
    vi.resetModules();
    const fresh = await import("./texts");
    await expect(fresh.loadTexts(lang)).resolves.toBeNull();
    expect(fresh.TEXTS).toEqual({});
  });
});

describe("chooseLanguage", () => {
  it.each<[string | null, string | undefined, string]>([
    [null, "zh-CN", "zh_CN"],
    [null, "en-GB", "en_US"],
    [null, "zh-TW", "en_US"],
    [null, "zh", "en_US"],
    [null, undefined, "en_US"],
    ["en_US", "zh-CN", "en_US"], // stored wins over the browser
    ["zh_CN", "en-US", "zh_CN"],
    ["fr_FR", "zh-CN", "zh_CN"], // a stored code without texts is ignored
    ["toString", "zh-CN", "zh_CN"], // inherited names are not languages
  ])("stored %j, browser %j -> %s", (stored, browser, lang) => {
    expect(chooseLanguage({ storage: () => stored, browserLanguage: browser })).toBe(lang);
  });

  it("falls back to the browser language when storage throws, and says so on the console", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const lang = chooseLanguage({
      storage: () => {
        throw new Error("denied");
      },
      browserLanguage: "zh-CN",
    });
    expect(lang).toBe("zh_CN");
    expect(error).toHaveBeenCalledWith("[i18n] getDefaultLang() failed:", expect.any(Error));
    error.mockRestore();
  });
});
