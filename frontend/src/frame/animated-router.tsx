import { AnimatePresence, LazyMotion, m } from "framer-motion";
import {
  type Dispatch,
  type ReactNode,
  type SetStateAction,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { frontLog } from "./front-log";
import { type Router, useRouter } from "./router";

export type Direction = "forward" | "back" | "none";
export const NAV_EVENT = "__ANIMATED_LAYOUT_NAV_EVENT__";

type DirectionState = { direction: Direction; setDirection: Dispatch<SetStateAction<Direction>> };
const DirectionContext = createContext<DirectionState>({ direction: "forward", setDirection: () => {} });

export function DirectionProvider({ children }: { children: ReactNode }) {
  const [direction, setDirection] = useState<Direction>("forward");
  const value = useMemo(() => ({ direction, setDirection }), [direction]);
  return <DirectionContext.Provider value={value}>{children}</DirectionContext.Provider>;
}

export function useDirection(): DirectionState {
  return useContext(DirectionContext);
}

export type AnimatedRouter = Omit<Router, "push" | "replace" | "back"> & {
  push: (url: string) => Promise<void>;
  replace: (url: string) => Promise<void>;
  back: () => Promise<void>;
  pushWithoutAnimation: (url: string) => Promise<void>;
  backWithoutAnimation: () => Promise<void>;
};

/** Hands `navigate` to the page transition, which runs it once the old page has left. */
function deferred(navigate: () => Promise<void>): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const run = () => {
      let step: Promise<void>;
      try {
        step = navigate();
      } catch (error) {
        step = Promise.reject(error);
      }
      step.then(resolve, reject);
      return step;
    };
    window.dispatchEvent(new CustomEvent(NAV_EVENT, { detail: run }));
  });
}

export function useAnimatedRouter(): AnimatedRouter {
  const router = useRouter();
  const { setDirection } = useDirection();
  return useMemo(
    () => ({
      pathname: router.pathname,
      query: router.query,
      asPath: router.asPath,
      push: (url: string) => {
        setDirection("forward");
        return deferred(() => router.push(url));
      },
      replace: (url: string) => {
        setDirection("forward");
        return deferred(() => router.replace(url));
      },
      back: () => {
        setDirection("back");
        return deferred(() => router.back());
      },
      pushWithoutAnimation: (url: string) => {
        setDirection("none");
        return router.push(url);
      },
      backWithoutAnimation: () => {
        setDirection("none");
        return router.back();
      },
    }),
    [router, setDirection],
  );
}

// The animations load after the first paint, which shows its page without animating.
type MotionFeatures = Awaited<ReturnType<typeof importMotionFeatures>>;
function importMotionFeatures() {
  return import("./motion-features").then((module) => module.default);
}
let motionFeatures: Promise<MotionFeatures> | null = null;
function loadMotionFeatures(): Promise<MotionFeatures> {
  motionFeatures ??= importMotionFeatures().catch((error: unknown) => {
    motionFeatures = null;
    throw error;
  });
  return motionFeatures;
}
// Until then the page renders at its resting style, with no renderer to animate it.
const NO_FEATURES = {} as MotionFeatures;

const ENTER = { duration: 0.28, ease: [0.175, 0.885, 0.32, 1.275] as const };
const EXIT = { duration: 0.2, ease: [0.24, 0.99, 0.44, 0.99] as const };

const variants = {
  initial: (d: Direction) => ({ opacity: d === "none" ? 1 : 0, x: d === "forward" ? 80 : d === "back" ? -80 : 0 }),
  enter: { opacity: 1, x: 0, transition: ENTER },
  exit: (d: Direction) => ({
    opacity: d === "none" ? 1 : 0,
    x: d === "forward" ? -80 : d === "back" ? 80 : 0,
    transition: EXIT,
  }),
};

/**
 * Shows the current page in one animated container keyed by its path: the old page finishes its exit
 * before a deferred navigation runs and the new page enters.
 */
export function PageTransition({ className }: { className: string }) {
  const router = useRouter();
  const { direction, setDirection } = useDirection();
  const [shown, setShown] = useState(true);
  const kept = useRef<(() => Promise<void>) | null>(null);
  // null while loading; "failed" when they cannot load, and navigations then happen without them.
  const [features, setFeatures] = useState<MotionFeatures | "failed" | null>(null);
  // Bumped by each deferred navigation; the exit starts once the animations are there to play it.
  const [leaveAsked, setLeaveAsked] = useState(0);

  useEffect(() => {
    let current = true;
    loadMotionFeatures().then(
      (loaded) => current && setFeatures(() => loaded),
      (error: unknown) => {
        frontLog.error("loading the page animations failed:", error instanceof Error ? error.message : String(error));
        if (current) setFeatures("failed");
      },
    );
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    // Runs after the commit that gave the page its animations, so its exit is played and reported.
    if (leaveAsked === 0 || !features || !kept.current) return;
    if (features !== "failed") {
      setShown(false);
      return;
    }
    const navigate = kept.current;
    kept.current = null;
    void navigate().catch(() => {});
  }, [leaveAsked, features]);

  useEffect(() => {
    const onNav = (event: Event) => {
      // A later request replaces one whose exit is still playing.
      kept.current = (event as CustomEvent<() => Promise<void>>).detail;
      setLeaveAsked((n) => n + 1);
    };
    const onPop = () => setDirection("back");
    window.addEventListener(NAV_EVENT, onNav);
    window.addEventListener("popstate", onPop);
    return () => {
      window.removeEventListener(NAV_EVENT, onNav);
      window.removeEventListener("popstate", onPop);
    };
  }, [setDirection]);

  const onExitComplete = useCallback(() => {
    const navigate = kept.current;
    if (!navigate) {
      setShown(true);
      return;
    }
    void navigate()
      .catch(() => {})
      .finally(() => {
        if (kept.current === navigate) kept.current = null;
        setShown(true);
      });
  }, []);

  const Page = router.page?.default;
  const renderedUnder = direction;
  return (
    <LazyMotion features={features && features !== "failed" ? features : NO_FEATURES}>
      <AnimatePresence mode="wait" initial={false} custom={direction} onExitComplete={onExitComplete}>
        {shown && Page && (
          <m.main
            key={router.pathname}
            className={className}
            custom={direction}
            variants={variants}
            initial="initial"
            animate="enter"
            exit="exit"
            onAnimationComplete={() => {
              if (renderedUnder === "back") setDirection("forward");
            }}
          >
            <div className="page-container">
              <Page />
            </div>
          </m.main>
        )}
      </AnimatePresence>
    </LazyMotion>
  );
}
