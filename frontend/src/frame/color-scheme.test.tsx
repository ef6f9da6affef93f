import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type ColorScheme, useColorScheme } from "./color-scheme";

type Listener = () => void;

// A stand-in for the system's "prefers-color-scheme: dark" query whose answer a test can change.
function fakeSystem(dark: boolean) {
  const listeners = new Set<Listener>();
  const list = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  };
  vi.stubGlobal("matchMedia", (query: string) => {
    expect(query).toBe("(prefers-color-scheme: dark)");
    return list;
  });
  return {
    set(next: boolean) {
      dark = next;
      for (const l of listeners) l();
    },
  };
}

function renderSchemes(): { seen: ColorScheme[]; unmount: () => void } {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const seen: ColorScheme[] = [];
  function Probe() {
    seen.push(useColorScheme());
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Probe />));
  return { seen, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("useColorScheme", () => {
  it.each([
    [false, "light"],
    [true, "dark"],
  ] as const)("renders in the system's scheme from the first render (dark: %s)", (dark, scheme) => {
    fakeSystem(dark);
    const { seen, unmount } = renderSchemes();
    // Every render saw it: no first render in the other scheme that the whole frame would then repaint.
    expect(seen.length).toBeGreaterThan(0);
    expect(new Set(seen)).toEqual(new Set([scheme]));
    unmount();
  });

  it("follows the system when it changes", () => {
    const system = fakeSystem(true);
    const { seen, unmount } = renderSchemes();
    act(() => system.set(false));
    expect(seen.at(-1)).toBe("light");
    act(() => system.set(true));
    expect(seen.at(-1)).toBe("dark");
    unmount();
  });
});
