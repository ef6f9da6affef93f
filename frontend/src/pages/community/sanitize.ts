// HTML from forums and providers, made safe to show: no scripts or active content, links only to the web or
// mail (opened in the system browser), pictures only through the core's image fetch.
import createDOMPurify from "dompurify";
import { invoke } from "../../bridge";
import { frontLog } from "../../frame/front-log";

export const REMOTE_SRC_ATTR = "data-remote-src";
const SAFE_LINK = /^(?:https?:|mailto:)/i;
const SAFE_PICTURE = /^https?:/i;

let purifier: ReturnType<typeof createDOMPurify> | null = null;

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
      el.removeAttribute("src");
      el.removeAttribute("srcset");
      if (SAFE_PICTURE.test(src)) el.setAttribute(REMOTE_SRC_ATTR, src);
    }
  });
  purifier = p;
  return p;
}

export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS: [
      "script", "style", "form", "frame", "frameset", "iframe", "object", "embed", "link", "meta", "base",
      "input", "button", "textarea", "select", "option", "video", "audio", "source", "track", "svg", "math",
    ],
    FORBID_ATTR: ["srcset", "action", "formaction", "background", "poster", "ping"],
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

/** A link of sanitised HTML opens in the system browser; anything else does nothing. */
export function openLinkInBrowser(event: { target: EventTarget | null; preventDefault(): void }, run: Invoke = invoke): void {
  const anchor = (event.target as Element | null)?.closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  if (!SAFE_LINK.test(href.trim())) return;
  run("plugin:opener|open_url", { url: href.trim() }).catch((error) => frontLog.error("open link failed", error));
}
