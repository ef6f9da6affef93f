// HTML from forums and plug-ins, made safe to show: formatting markup stays, nothing in it can run.
import createDOMPurify from "dompurify";

const FORBID_TAGS = ["script", "style", "form", "input", "button", "textarea", "select", "frame", "frameset", "iframe", "object", "embed", "link", "meta", "base"];
const LINK_SCHEME = /^(?:https?|mailto):/i;

let purifier: ReturnType<typeof createDOMPurify> | null = null;

// Links keep only web and mail addresses; images only inline data, so the page never loads remote content.
// A private instance, so these rules reach no other user of the library.
function instance(): ReturnType<typeof createDOMPurify> {
  if (purifier) return purifier;
  purifier = createDOMPurify(window);
  purifier.addHook("afterSanitizeAttributes", (node) => {
    if (node.hasAttribute("href")) {
      const href = node.getAttribute("href")?.trim() ?? "";
      if (!LINK_SCHEME.test(href)) node.removeAttribute("href");
    }
    if (node.tagName === "IMG") {
      const src = node.getAttribute("src")?.trim() ?? "";
      if (!/^data:image\//i.test(src)) node.removeAttribute("src");
      node.removeAttribute("srcset");
    }
    node.removeAttribute("target");
  });
  return purifier;
}

/** `html` with scripts, handlers, forms, frames, objects and non-web links taken out. */
export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR: ["style", "srcset", "formaction", "action"],
    ALLOW_DATA_ATTR: false,
  });
}

/**
 * For a click inside sanitised HTML: the web address or mail link it would follow, or null. The caller
 * hands it to the system browser instead of letting the page navigate.
 */
export function linkTarget(event: { target: EventTarget | null }): string | null {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const anchor = target.closest("a[href]");
  const href = anchor?.getAttribute("href")?.trim() ?? "";
  return LINK_SCHEME.test(href) ? href : null;
}
