import { useEffect, useState } from "react";

export type ColorScheme = "dark" | "light";

function systemScheme(): ColorScheme {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "dark";
  return window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

/**
 * The system's colour scheme, followed as it changes. Measured before the first render, so the first paint
 * already has the right theme instead of repainting the whole frame in the other one; "dark" where it
 * cannot be measured.
 */
export function useColorScheme(): ColorScheme {
  const [scheme, setScheme] = useState<ColorScheme>(systemScheme);
  useEffect(() => {
    const list = window.matchMedia("(prefers-color-scheme: dark)");
    const update = () => setScheme(list.matches ? "dark" : "light");
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return scheme;
}
