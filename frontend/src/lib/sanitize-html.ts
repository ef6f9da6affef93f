// HTML from forums, providers and plug-ins, made safe to show: no scripts or active content, links only to the
// web or mail (opened in the system browser), remote pictures only through the core's image fetch.
import createDOMPurify from "dompurify";
import { invoke } from "../bridge";
import { frontLog } from "../frame/front-log";

export const REMOTE_SRC_ATTR = "data-remote-src";
const SAFE_LINK = /^(?:https?:|mailto:)/i;
const SAFE_PICTURE = /^https?:/i;
const INLINE_PICTURE = /^data:image\//i;

let purifier: ReturnType<typeof createDOMPurify> | null = null;

// A private instance, so these rules reach no other user of the library.
function instance() {
  if (purifier) return purifier;
  const p = createDOMPurify(window);
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.tagName === "A") {
      const href = el.getAttribute("href") ?? "";
      if (!SAFE_LINK.test(href.trim())) el.removeAttribute("href");
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noopener noreferrer");
    }
    if (el.tagName === "IMG") {
      // The page never loads a remote picture itself; the core fetches it (see loadRemotePictures).
      const src = (el.getAttribute("src") ?? "").trim();
      el.removeAttribute("srcset");
      if (INLINE_PICTURE.test(src)) return;
      el.removeAttribute("src");
      if (SAFE_PICTURE.test(src)) el.setAttribute(REMOTE_SRC_ATTR, src);
    }
  });
  purifier = p;
  return p;
}

/** `html` with scripts, handlers, styles, forms, frames, objects and non-web links taken out. */
export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS: [
      "script", "style", "form", "frame", "frameset", "iframe", "object", "embed", "link", "meta", "base",
      "input", "button", "textarea", "select", "option", "video", "audio", "source", "track", "svg", "math",
    ],
    FORBID_ATTR: ["style", "srcset", "action", "formaction", "background", "poster", "ping"],
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: SAFE_LINK,
  });
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** Fills the pictures of sanitised HTML under `root` with data addresses fetched by the core. */
export function loadRemotePictures(root: HTMLElement, run: Invoke = invoke): void {
  for (const img of Array.from(root.querySelectorAll<HTMLImageElement>(`img[${REMOTE_SRC_ATTR}]`))) {
    const url = img.getAttribute(REMOTE_SRC_ATTR) ?? "";
    img.removeAttribute(REMOTE_SRC_ATTR);
    run<string>("image_url_to_base64_data_url", { url })
      .then((data) => {
        if (typeof data === "string" && data.startsWith("data:")) img.src = data;
      })
      .catch((error) => frontLog.warn("picture of the description failed", url, error));
  }
}

/** For a click inside sanitised HTML: the web address or mail link it would follow, or null. */
export function linkTarget(event: { target: EventTarget | null }): string | null {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const href = target.closest("a[href]")?.getAttribute("href")?.trim() ?? "";
  return SAFE_LINK.test(href) ? href : null;
}

/** A link of sanitised HTML opens in the system browser, never in the page; anything else does nothing. */
export function openLinkInBrowser(event: { target: EventTarget | null; preventDefault(): void }, run: Invoke = invoke): void {
  if (!(event.target instanceof Element) || !event.target.closest("a")) return;
  event.preventDefault();
  const url = linkTarget(event);
  if (url) run("plugin:opener|open_url", { url }).catch((error) => frontLog.error("open link failed", error));
}
