import { FluentProvider, webDarkTheme, webLightTheme } from "@fluentui/react-components";
import { type CSSProperties, useEffect, useState } from "react";
import { DeviceQrDialog } from "../dialogs/DeviceQrDialog";
import { DisclaimerDialog } from "../dialogs/DisclaimerDialog";
import { DropOverlay } from "../dialogs/DropOverlay";
import { UpdateDialog } from "../dialogs/UpdateDialog";
import {
  registerCloseRequest,
  startUpdateCheck,
  startupPermissionCheck,
  subscribeOpenResource,
} from "../dialogs/app-events";
import { LanguageProvider } from "../i18n";
import { QueuePanel } from "../queue/QueuePanel";
import { DirectionProvider, PageTransition } from "./animated-router";
import { useColorScheme } from "./color-scheme";
import { HomeNav } from "./HomeNav";
import { useRouter } from "./router";
import { isTopLevelRoute } from "./routes";
import { TestProbe } from "./test-probe";
import { AppToaster } from "./toast";
import { useIsNarrow } from "./useIsNarrow";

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
    startUpdateCheck();
    const stopResource = subscribeOpenResource();
    const noMenu = (event: Event) => event.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    const stopClose = registerCloseRequest();
    const timer = window.setTimeout(startupPermissionCheck, 500);
    return () => {
      stopResource();
      document.removeEventListener("contextmenu", noMenu);
      stopClose();
      window.clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    document.body.dataset.scheme = scheme;
  }, [scheme]);

  return (
    <FluentProvider theme={scheme === "dark" ? webDarkTheme : webLightTheme} style={PROVIDER_STYLE}>
      <DirectionProvider>
        <AppToaster />
        <TestProbe />
        <QueuePanel />
        <DeviceQrDialog />
        <DropOverlay />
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
