import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { type PageModule, loaderFor, routeOf } from "./routes";

export type Query = Record<string, string>;

/** The router object pages see; the navigation operations settle once the new route's page has loaded. */
export type Router = {
  pathname: string;
  query: Query;
  asPath: string;
  push: (url: string) => Promise<void>;
  replace: (url: string) => Promise<void>;
  back: () => Promise<void>;
};

type Location = { pathname: string; search: string; page: PageModule | null };

const RouterContext = createContext<(Router & { page: PageModule | null }) | null>(null);

export function parseQuery(search: string): Query {
  const query: Query = {};
  new URLSearchParams(search).forEach((value, key) => {
    if (!(key in query)) query[key] = value;
  });
  return query;
}

function currentLocation(): Omit<Location, "page"> {
  return { pathname: routeOf(window.location.pathname), search: window.location.search };
}

function splitUrl(url: string): { pathname: string; search: string } {
  const parsed = new URL(url, window.location.href);
  return { pathname: routeOf(parsed.pathname), search: parsed.search };
}

/** Client-side routes over the history API; every address of the app's scheme is one of its pages. */
export function RouterProvider({ children, initialPage = null }: { children: ReactNode; initialPage?: PageModule | null }) {
  const [location, setLocation] = useState<Location>(() => ({ ...currentLocation(), page: initialPage }));
  // Navigations settle in order; a later one wins over an earlier one still loading.
  const generation = useRef(0);
  const pendingCommit = useRef<(() => void) | null>(null);
  const pendingBack = useRef<(() => void) | null>(null);

  const show = useCallback(async (target: { pathname: string; search: string }, mode: "push" | "replace" | "pop") => {
    const mine = ++generation.current;
    const page = await loaderFor(target.pathname)();
    if (mine !== generation.current) return;
    if (mode !== "pop") {
      const url = target.pathname + target.search;
      if (mode === "push") window.history.pushState(null, "", url);
      else window.history.replaceState(null, "", url);
    }
    await new Promise<void>((resolve) => {
      pendingCommit.current = resolve;
      setLocation({ ...target, page });
    });
  }, []);

  useEffect(() => {
    const resolve = pendingCommit.current;
    pendingCommit.current = null;
    resolve?.();
  }, [location]);

  useEffect(() => {
    if (!initialPage) void show(currentLocation(), "pop");
    const onPop = () => {
      const waiter = pendingBack.current;
      pendingBack.current = null;
      void show(currentLocation(), "pop").then(() => waiter?.());
    };
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, [show, initialPage]);

  const value = useMemo(
    () => ({
      pathname: location.pathname,
      query: parseQuery(location.search),
      asPath: location.pathname + location.search,
      page: location.page,
      push: (url: string) => show(splitUrl(url), "push"),
      replace: (url: string) => show(splitUrl(url), "replace"),
      back: () =>
        new Promise<void>((resolve) => {
          pendingBack.current = resolve;
          window.history.back();
        }),
    }),
    [location, show],
  );
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

export function useRouter(): Router & { page: PageModule | null } {
  const router = useContext(RouterContext);
  if (!router) throw new Error("useRouter outside RouterProvider");
  return router;
}
