import { useEffect, useState } from "react";

/** The width at and under which the window counts as narrow; the style sheet's wide rules start here too. */
export const NARROW_MAX_WIDTH = 768;

/** True while the window is at most `width` CSS pixels wide, as the media query "(max-width:Npx)" says. */
export function useIsNarrow(width = NARROW_MAX_WIDTH): boolean {
  const query = `(max-width:${width}px)`;
  const [narrow, setNarrow] = useState(() => typeof window !== "undefined" && window.innerWidth <= width);
  useEffect(() => {
    const list = window.matchMedia(query);
    const update = () => setNarrow(list.matches);
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, [query]);
  return narrow;
}
