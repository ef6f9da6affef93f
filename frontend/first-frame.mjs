// Writes the frame's first paint into the built index.html (src/frame/first-frame.tsx draws it): the
// frame in each language, shown in a wide window once first-frame.js has said which language the window
// starts in; a narrow window, or a document whose choice did not run, keeps the plain outline.
// Usage: node first-frame.mjs <the build's output folder>
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import { createServer } from "vite";

const out = process.argv[2];
if (!out) throw new Error("usage: node first-frame.mjs <the build's output folder>");

const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", {
  url: "http://localhost/",
  pretendToBeVisual: true,
});
const { window } = dom;
// A wide window in the dark scheme, as a returning user has it; the start page's commands never answer.
Object.defineProperty(window, "innerWidth", { value: 1280 });
window.matchMedia = (query) => ({
  matches: query.includes("prefers-color-scheme: dark"),
  media: query,
  addEventListener() {},
  removeEventListener() {},
  addListener() {},
  removeListener() {},
});
window.localStorage.setItem("disclaimerAccepted", "true");
window.__TARVELIN_MOCK_BRIDGE__ = { invoke: () => new Promise(() => {}) };
// The DOM's own event classes over Node's, which the emulated DOM does not accept.
const domFirst = new Set(["Event", "EventTarget", "CustomEvent"]);
for (const key of Object.getOwnPropertyNames(window)) {
  if (!(key in globalThis) || domFirst.has(key)) {
    Object.defineProperty(globalThis, key, { configurable: true, get: () => window[key] });
  }
}
Object.defineProperty(globalThis, "navigator", { configurable: true, get: () => window.navigator });

const file = join(out, "index.html");
const charset = '<meta charset="UTF-8" />';
const page = readFileSync(file, "utf8");

const vite = await createServer({
  configFile: new URL("vite.config.ts", import.meta.url).pathname,
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
  logLevel: "error",
});
let drawn;
let choice;
let langs;
let name;
let wide;
try {
  const frame = await vite.ssrLoadModule("/src/frame/first-frame.tsx");
  const chooser = await vite.ssrLoadModule("/src/frame/first-frame-choice.ts");
  const texts = await vite.ssrLoadModule("/src/i18n/texts.ts");
  const narrow = await vite.ssrLoadModule("/src/frame/useIsNarrow.ts");
  langs = texts.LANGS;
  name = frame.FIRST_FRAME_CLASS;
  // Where the frame has its rail rather than the bottom bar.
  wide = narrow.NARROW_MAX_WIDTH + 1;
  const sheets = [...page.matchAll(/<link rel="stylesheet"[^>]* href="\/([^"]+)"/g)].map(([, path]) =>
    readFileSync(join(out, path), "utf8"),
  );
  drawn = await frame.renderFirstFrames(langs, sheets.join("\n"));
  choice = chooser.firstFrameChoiceScript();
} finally {
  await vite.close();
}

const shown = langs.map((lang) => `html[data-first-frame="${lang}"] .${name}[data-lang="${lang}"]`).join(",\n    ");
const chosen = langs.map((lang) => `html[data-first-frame="${lang}"] .first-frame`).join(",\n    ");
// Removed by the frame once it has drawn itself (class "first-frame-style").
const styles = `<style>
  .${name} { display: none; }
  @media (min-width: ${wide}px) {
    ${shown} { display: contents; }
    ${chosen} { display: none; }
  }
</style>
${drawn.styles}`.replace(/<style/g, '<style class="first-frame-style"');
const frames = langs
  .map((lang) => `<div class="${name}" data-lang="${lang}" aria-hidden="true" inert>${drawn.frames[lang]}</div>`)
  .join("");

const outline = /(<div id="root">)(<div class="baseBody first-frame"[^]*?<\/div><\/div>)(<\/div>)/;
if (!outline.test(page) || !page.includes("</head>") || !page.includes(charset)) {
  throw new Error(`${file} does not have the outline the first frame goes beside`);
}
const written = page
  .replace("</head>", `${styles}\n  </head>`)
  .replace(charset, `${charset}\n    <script src="/first-frame.js"></script>`)
  .replace(outline, (_, open, kept, close) => `${open}${kept}${frames}${close}`);
writeFileSync(file, written);
writeFileSync(join(out, "first-frame.js"), choice);
console.log(`first frame drawn in ${langs.join(", ")}: ${Math.round(written.length / 1024)} kB of index.html`);
