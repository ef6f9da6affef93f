// Draws the frame's first paint ahead of time, when the bundle is built: the frame and its start page as
// the first render draws them before any data has come, with the style rules they use. The document
// shows it until the script's first render replaces it, so the frame is on screen before its script runs.
// Runs in a DOM emulation under Node, never in the page.
import {
  RendererProvider,
  createCSSRuleFromTheme,
  createDOMRenderer,
  renderToStyleElements,
  type Theme,
} from "@fluentui/react-components";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { SWRConfig } from "swr";
import { LANGUAGE_STORAGE_KEY, loadTexts } from "../i18n/texts";
import { AppFrame, DARK, LIGHT } from "./AppFrame";
import { RouterProvider } from "./router";
import { loaderFor } from "./routes";

export type FirstFrames = {
  /** The frame's markup for a wide window, by language. */
  frames: Record<string, string>;
  /** The style rules the frames use and the theme's colours in both schemes, as `<style>` elements. */
  styles: string;
};

/** The element each drawn frame is shown in; the theme's colours are set on the provider inside it. */
export const FIRST_FRAME_CLASS = "first-frame-drawn";

const TOKEN_USE = /var\(--([\w-]+)/g;

/** The theme's tokens that `text` refers to, with the tokens their values refer to in turn. */
export function usedTokens(theme: Theme, text: string): Set<string> {
  const used = new Set<string>();
  const values = theme as unknown as Record<string, unknown>;
  const visit = (source: string) => {
    for (const [, name] of source.matchAll(TOKEN_USE)) {
      if (name === undefined || used.has(name) || !(name in values)) continue;
      used.add(name);
      visit(String(values[name]));
    }
  };
  visit(text);
  return used;
}

function pick(theme: Theme, names: Set<string>): Partial<Theme> {
  return Object.fromEntries(Object.entries(theme).filter(([name]) => names.has(name))) as Partial<Theme>;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Until the markup has stayed the same for a while: the parts that load their code on first use have come.
async function settled(container: HTMLElement): Promise<void> {
  let last = "";
  for (let quiet = 0, waited = 0; quiet < 400; waited += 100) {
    if (waited > 20_000) throw new Error("the first frame did not settle within 20 s");
    await pause(100);
    quiet = container.innerHTML === last ? quiet + 100 : 0;
    last = container.innerHTML;
  }
}

/**
 * Renders the start page "/" in the frame once per language; the page's commands must never answer, so it
 * shows what it shows before its data comes. `sheets` is the text of the document's own style sheets, for
 * the theme's tokens they use.
 */
export async function renderFirstFrames(langs: readonly string[], sheets: string): Promise<FirstFrames> {
  // No document: the rules are kept in the renderer to be written out (undefined would mean this one).
  const renderer = createDOMRenderer(null as unknown as Document);
  const frames: Record<string, string> = {};
  for (const lang of langs) {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
    const [page] = await Promise.all([loaderFor("/")(), loadTexts(lang)]);
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    root.render(
      <RendererProvider renderer={renderer} targetDocument={document}>
        {/* A cache of its own per language: each render starts as the window's first does. */}
        <SWRConfig value={{ provider: () => new Map() }}>
          <RouterProvider initialPage={page}>
            <AppFrame />
          </RouterProvider>
        </SWRConfig>
      </RendererProvider>,
    );
    await settled(container);
    // The rail's indicator is placed by measuring the rail, which needs a layout; the style sheet's own
    // place for it is the first item's, the start page's.
    container.querySelector(".home-nav-indicator")?.removeAttribute("style");
    frames[lang] = container.innerHTML;
    root.unmount();
    container.remove();
    if (!frames[lang].includes("fui-FluentProvider")) throw new Error(`the first frame in ${lang} has no theme`);
  }
  // The toolkit's bookkeeping attributes are dropped: its renderer in the page must not take these style
  // elements for its own.
  const rules = renderToStaticMarkup(<>{renderToStyleElements(renderer)}</>).replace(/ data-[\w-]+="[^"]*"/g, "");
  // Only the theme's colours and sizes the frames use: the whole theme is some 450 properties, and every
  // one costs the first layout time.
  const used = usedTokens(DARK, sheets + rules + Object.values(frames).join(""));
  // The provider's own class is numbered per render; the frame's theme is set on it by its place.
  const provider = `.${FIRST_FRAME_CLASS} .fui-FluentProvider`;
  const themes =
    `<style>${createCSSRuleFromTheme(provider, pick(DARK, used))}` +
    `@media (prefers-color-scheme: light) { ${createCSSRuleFromTheme(provider, pick(LIGHT, used))} }</style>`;
  return { frames, styles: themes + rules };
}
