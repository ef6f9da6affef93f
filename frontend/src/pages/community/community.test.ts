import { describe, expect, it } from "vitest";
import { contrastRatio, dominantColourOf, getContrastSafeCssColor, relativeLuminance } from "./colour";
import {
  bannerTarget,
  chooseProvider,
  hangsBracket,
  hashWithSearch,
  itemKey,
  nextQrSize,
  pageKey,
  resourceLink,
  searchFromHash,
  splitPageKey,
  stateText,
} from "./home-logic";
import { sanitizeHtml } from "../../lib/sanitize-html";

describe("home list rules", () => {
  it("keys pages so a search holding the separator survives", () => {
    expect(pageKey("official", 2, "clock", 10)).toBe("official__split__2__split__clock__split__10");
    expect(splitPageKey(pageKey("bandbbs", 0, "a__split__b"))).toEqual({ provider: "bandbbs", page: 0, search: "a__split__b", size: 10 });
    expect(splitPageKey(pageKey("x", 3, ""))).toEqual({ provider: "x", page: 3, search: "", size: 10 });
  });

  it.each([
    ["the stored one", ["a", "official", "b"], [], "b", "b"],
    ["official when nothing is stored", ["a", "official"], [], null, "official"],
    ["the first without an error", ["a", "b", "c"], ["a"], "gone", "b"],
    ["the first when all failed", ["a", "b"], ["a", "b"], null, "a"],
  ])("chooses %s", (_, names, failed, wanted, chosen) => {
    const clients = names.map((name) => ({ name }));
    const errors = failed.map((name) => ({ e: new Error("x"), name }));
    expect(chooseProvider(clients, errors, wanted)?.name).toBe(chosen);
  });

  it("keeps the search in the hash beside other keys; a broken hash counts as empty", () => {
    const hash = hashWithSearch("#" + encodeURIComponent(JSON.stringify({ tab: 1 })), "ä & b");
    expect(searchFromHash(hash)).toBe("ä & b");
    expect(JSON.parse(decodeURIComponent(hash.slice(1)))).toEqual({ tab: 1, search: "ä & b" });
    for (const broken of ["", "#", "#%E0%A4%A", "#[1]", "#null", "#{bad"]) expect(searchFromHash(broken)).toBe("");
  });

  it("leads a banner inside the app only for the product site", () => {
    const site = "https://site.example";
    expect(bannerTarget(site + "/open?source=res&res=Sea%20Face&provider=official", site)).toEqual({
      route: "/community/product-info/product-info?name=Sea%20Face&provider=official",
    });
    expect(bannerTarget(site + "/open?source=res", site)).toEqual({ route: "/community/product-info/product-info?name=&provider=" });
    expect(bannerTarget("https://elsewhere.example/x", site)).toEqual({ browser: "https://elsewhere.example/x" });
    expect(bannerTarget("", site)).toBeNull();
    expect(bannerTarget(undefined, site)).toBeNull();
  });

  it("opens forum resources by id and shares the same key", () => {
    expect(itemKey({ name: "Face", _bandbbs_ext_resource_id: 42 }, "bandbbs")).toBe("42");
    expect(itemKey({ name: "Face", _bandbbs_ext_resource_id: 42 }, "official")).toBe("Face");
    expect(resourceLink("42", "bandbbs", "https://s.example")).toBe("https://s.example/open?source=res&res=42&provider=bandbbs");
    expect(resourceLink("Sea Face", "official", "https://s.example")).toBe("https://s.example/open?source=res&res=Sea%20Face&provider=official");
  });

  it("cycles the QR sizes, hangs opening brackets and writes failure states as text", () => {
    const sizes = [128];
    for (let i = 0; i < 4; i++) sizes.push(nextQrSize(sizes.at(-1)!));
    expect(sizes).toEqual([128, 192, 256, 64, 128]);
    expect(hangsBracket("【Face】")).toBe(true);
    expect(hangsBracket("Face")).toBe(false);
    expect(stateText("Ready")).toBe("Ready");
    expect(stateText({ Failed: "timeout" })).toBe("Failed: timeout");
    expect(stateText({ Failed: { message: "no route" } })).toBe("Failed: no route");
  });
});

describe("colours", () => {
  it("measures WCAG luminance and contrast", () => {
    expect(relativeLuminance([255, 255, 255])).toBeCloseTo(1);
    expect(relativeLuminance([0, 0, 0])).toBe(0);
    expect(contrastRatio([0, 0, 0], [255, 255, 255])).toBeCloseTo(21);
    expect(contrastRatio([119, 119, 119], [255, 255, 255])).toBeCloseTo(4.48, 2);
  });

  it("keeps a readable colour, else takes the first readable preferred one, else the fallback", () => {
    const prefer = [
      { name: "white", rgb: [255, 255, 255] as const },
      { name: "black", rgb: [0, 0, 0] as const },
    ];
    expect(getContrastSafeCssColor(null, { fg: [0, 0, 0], bg: [255, 255, 255] })).toEqual({ color: "rgba(0, 0, 0, 1)", isFallback: false });
    expect(getContrastSafeCssColor(null, { fg: [20, 40, 120], bg: [20, 40, 120], prefer })).toEqual({ color: "white", isFallback: true });
    expect(getContrastSafeCssColor(null, { fg: [250, 240, 200], bg: [250, 240, 200], prefer })).toEqual({ color: "black", isFallback: true });
    expect(getContrastSafeCssColor(null, { fg: [128, 128, 128], bg: [128, 128, 128], threshold: 22, prefer })).toEqual({
      color: "var(--colorBrandForeground1)",
      isFallback: true,
    });
  });

  it("takes the most common opaque colour", () => {
    const px = (r: number, g: number, b: number, a = 255) => [r, g, b, a];
    const data = new Uint8ClampedArray([...px(200, 10, 10), ...px(202, 12, 12), ...px(0, 0, 255), ...px(0, 255, 0, 0), ...px(0, 255, 0, 0), ...px(0, 255, 0, 0)]);
    expect(dominantColourOf(data)).toEqual([201, 11, 11]);
    expect(dominantColourOf(new Uint8ClampedArray([...px(0, 0, 255, 0), ...px(10, 200, 10, 60)]))).toEqual([10, 200, 10]);
    expect(() => dominantColourOf(new Uint8ClampedArray([0, 0, 0, 0]))).toThrow();
  });
});

describe("sanitising", () => {
  it.each([
    ['<img src="x" onerror="alert(1)">', (d: Document) => d.querySelector("img")?.hasAttribute("onerror") === false],
    ["<script>alert(1)</script><p>a</p>", (d: Document) => d.querySelector("script") === null && d.body.textContent === "a"],
    ['<a href="javascript:alert(1)">x</a>', (d: Document) => d.querySelector("a")?.hasAttribute("href") === false],
    ['<a href="  JaVaScRiPt:alert(1)">x</a>', (d: Document) => d.querySelector("a")?.hasAttribute("href") === false],
    ['<a href="data:text/html,x">x</a>', (d: Document) => d.querySelector("a")?.hasAttribute("href") === false],
    ['<a href="relative/page">x</a>', (d: Document) => d.querySelector("a")?.hasAttribute("href") === false],
    ['<a href="https://e.example/">x</a>', (d: Document) => d.querySelector("a")?.getAttribute("target") === "_blank"],
    ['<a href="mailto:a@e.example">x</a>', (d: Document) => d.querySelector("a")?.getAttribute("href") === "mailto:a@e.example"],
    ["<style>*{}</style><form><input></form><iframe></iframe><frame><object></object><embed>", (d: Document) => d.body.children.length === 0],
    ['<img src="https://p.example/a.png" srcset="https://p.example/b.png 2x">', (d: Document) => {
      const img = d.querySelector("img");
      return !img?.hasAttribute("src") && !img?.hasAttribute("srcset") && img?.getAttribute("data-remote-src") === "https://p.example/a.png";
    }],
    ['<img src="file:///etc/passwd">', (d: Document) => !d.querySelector("img")?.hasAttribute("data-remote-src")],
    ['<p data-remote-src="file:///etc/passwd">x</p>', (d: Document) => !d.querySelector("p")?.hasAttribute("data-remote-src")],
    ['<div onclick="x()" style="color:red">x</div>', (d: Document) => !d.querySelector("div")?.hasAttribute("onclick")],
  ])("%s", (html, holds) => {
    const doc = new DOMParser().parseFromString(sanitizeHtml(html), "text/html");
    expect(holds(doc)).toBe(true);
  });
});
