import { useEffect, useMemo, useRef } from "react";
import { loadRemotePictures, openLinkInBrowser, sanitizeHtml } from "../lib/sanitize-html";

/** Sanitised HTML whose links open in the system browser and whose pictures come through the core. */
export function SafeHtml({ html, className, testId }: { html: string; className?: string; testId?: string }) {
  const root = useRef<HTMLDivElement | null>(null);
  const clean = useMemo(() => sanitizeHtml(html), [html]);
  useEffect(() => {
    if (root.current) loadRemotePictures(root.current);
  }, [clean]);
  return (
    <div
      ref={root}
      className={className}
      data-testid={testId}
      onClick={(e) => openLinkInBrowser(e)}
      dangerouslySetInnerHTML={{ __html: clean }}
    />
  );
}
