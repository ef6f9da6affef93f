import { FluentProvider, type Theme, webDarkTheme, webLightTheme } from "@fluentui/react-components";
import {
  Component,
  type ComponentType,
  type CSSProperties,
  type ReactNode,
  useEffect,
  useInsertionEffect,
  useState,
} from "react";
import { LanguageProvider } from "../i18n";
import { DirectionProvider, PageTransition } from "./animated-router";
import { useColorScheme } from "./color-scheme";
import { frontLog } from "./front-log";
import { HomeNav } from "./HomeNav";
import { useRouter } from "./router";
import { isTopLevelRoute } from "./routes";
import { TestProbe } from "./test-probe";
import { AppToaster } from "./toast";
import { useIsNarrow } from "./useIsNarrow";

// The application-wide panels and dialogs are not part of the first paint: each loads in its own chunk,
// started before the first render, and mounts in its fixed place when it arrives.
type Slot = () => Promise<ComponentType>;
const SLOTS = {
  queue: () => import("../queue/QueuePanel").then((m) => m.QueuePanel),
  deviceQr: () => import("../dialogs/DeviceQrDialog").then((m) => m.DeviceQrDialog),
  drop: () => import("../dialogs/DropOverlay").then((m) => m.DropOverlay),
  // Mounted only while the disclaimer is not accepted, so it opens by itself.
  disclaimer: () =>
    import("../dialogs/DisclaimerDialog").then((m) => {
      const Gate = m.DisclaimerDialog;
      return function StartDisclaimer() {
        return <Gate defaultOpen />;
      };
    }),
  update: () => import("../dialogs/UpdateDialog").then((m) => m.UpdateDialog),
  events: () => import("../dialogs/AppEvents").then((m) => m.AppEvents),
} satisfies Record<string, Slot>;

const slotLoads = new Map<Slot, Promise<ComponentType>>();
const slotsLoaded = new Map<Slot, ComponentType>();
function loadSlot(slot: Slot): Promise<ComponentType> {
  let load = slotLoads.get(slot);
  if (!load) {
    load = slot();
    load.then(
      (component) => slotsLoaded.set(slot, component),
      // A chunk that failed to preload is asked for again when its slot first renders.
      () => slotLoads.delete(slot),
    );
    slotLoads.set(slot, load);
  }
  return load;
}

/** Starts loading every slot's chunk; the frame's first render does not wait for them. */
export function preloadFrameSlots(): void {
  for (const slot of Object.values(SLOTS)) loadSlot(slot).catch(() => {});
}

// A slot whose component fails stays empty instead of taking the frame down.
class SlotBoundary extends Component<{ name: string; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override componentDidCatch(error: unknown) {
    frontLog.error(`the ${this.props.name} slot failed:`, error instanceof Error ? error.message : String(error));
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

// A slot whose chunk has arrived is drawn in the same render, its listeners set up with the frame's; one
// still loading mounts as soon as it comes. Not through Suspense: React holds back revealing a suspended
// part for up to half a second after the frame's first commit, and events sent meanwhile would be missed.
function lazySlot(name: string, slot: Slot): ComponentType {
  return function SlotMount() {
    const [Loaded, setLoaded] = useState<ComponentType | undefined>(() => slotsLoaded.get(slot));
    useEffect(() => {
      if (Loaded) return;
      let live = true;
      loadSlot(slot).then(
        (component) => {
          if (live) setLoaded(() => component);
        },
        (error: unknown) => {
          frontLog.error(`the ${name} slot failed to load:`, error instanceof Error ? error.message : String(error));
        },
      );
      return () => {
        live = false;
      };
    }, [Loaded]);
    return Loaded ? (
      <SlotBoundary name={name}>
        <Loaded />
      </SlotBoundary>
    ) : null;
  };
}

const QueuePanel = lazySlot("queue", SLOTS.queue);
const DeviceQrDialog = lazySlot("deviceQr", SLOTS.deviceQr);
const DropOverlay = lazySlot("drop", SLOTS.drop);
const DisclaimerDialog = lazySlot("disclaimer", SLOTS.disclaimer);
const UpdateDialog = lazySlot("update", SLOTS.update);
const AppEvents = lazySlot("events", SLOTS.events);

// The system's interface font. Fluent's own stacks name Windows and macOS fonts first; none of them is
// part of a Linux desktop, and the engine asks the font system for each missing one, at every weight and
// size, in the frame's first layout (40-70 ms of it).
const FONTS = { fontFamilyBase: "system-ui, sans-serif", fontFamilyNumeric: "system-ui, sans-serif" };
export const DARK: Theme = { ...webDarkTheme, ...FONTS };
export const LIGHT: Theme = { ...webLightTheme, ...FONTS };

const PROVIDER_STYLE: CSSProperties = { background: "transparent", height: "100%", overflow: "hidden" };

function disclaimerAccepted(): boolean {
  try {
    return window.localStorage.getItem("disclaimerAccepted") === "true";
  } catch {
    return false;
  }
}

function Layout() {
  const router = useRouter();
  const narrow = useIsNarrow();
  const topLevel = isTopLevelRoute(router.pathname);
  // The rail keeps marking the section a sub-page was opened from.
  const [currentNav, setCurrentNav] = useState("/");
  useEffect(() => {
    if (topLevel) setCurrentNav(router.pathname);
  }, [router.pathname, topLevel]);

  const showNav = !narrow || topLevel;
  return (
    <div className="layout-root">
      {showNav && (
        <div className="app-nav-wrapper">
          <HomeNav current={currentNav} narrow={narrow} />
        </div>
      )}
      <PageTransition className="app-content-wrapper main-content" />
    </div>
  );
}

function FrameContent() {
  const scheme = useColorScheme();
  const [disclaimerOpen] = useState(() => !disclaimerAccepted());

  useEffect(() => {
    const noMenu = (event: Event) => event.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => document.removeEventListener("contextmenu", noMenu);
  }, []);

  // The style rules of the frame the document drew before its script ran: gone with that frame, and this
  // frame has inserted its own.
  useEffect(() => {
    for (const style of document.querySelectorAll("style.first-frame-style")) style.remove();
  }, []);

  // Before anything measures the new frame (the rail's indicator does), so the page's base colour comes
  // with the frame's theme in one layout, not in a second one before the paint.
  useInsertionEffect(() => {
    document.documentElement.dataset.scheme = scheme;
  }, [scheme]);

  return (
    <FluentProvider theme={scheme === "dark" ? DARK : LIGHT} style={PROVIDER_STYLE}>
      <DirectionProvider>
        <AppToaster />
        <TestProbe />
        <QueuePanel />
        <DeviceQrDialog />
        <DropOverlay />
        <AppEvents />
        {disclaimerOpen && <DisclaimerDialog />}
        <UpdateDialog />
        <Layout />
      </DirectionProvider>
    </FluentProvider>
  );
}

/** The root around every page: theme, texts, toaster, rail, page transition and the application-wide slots. */
export function AppFrame() {
  return (
    <div className="baseBody">
      <LanguageProvider>
        <FrameContent />
      </LanguageProvider>
    </div>
  );
}
