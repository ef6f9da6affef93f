import { useEffect, useState } from "react";

export type ColorScheme = "dark" | "light";

/** The system's colour scheme, followed as it changes; "dark" until measured. */
export function useColorScheme(): ColorScheme {
  const [scheme, setScheme] = useState<ColorScheme>("dark");
  useEffect(() => {
    const list = window.matchMedia("(prefers-color-scheme: dark)");
    const update = () => setScheme(list.matches ? "dark" : "light");
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return scheme;
}
