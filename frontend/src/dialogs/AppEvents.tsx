// The application-wide event handlers: menu items, resource links, the close request and the start-up
// permission check. Mounted once by the frame, inside its router.
import { useEffect, useRef } from "react";
import { invoke } from "../bridge";
import { useAnimatedRouter } from "../frame/animated-router";
import { showErrorToast, useAppToast } from "../frame/toast";
import { useI18n } from "../i18n";
import {
  DETAIL_ROUTE,
  defaultPick,
  listenMenuEvents,
  registerCloseRequest,
  resourceRoute,
  startupPermissionCheck,
  subscribe,
} from "./app-events";

let resourceSubscribed = false;

export function AppEvents() {
  const router = useAnimatedRouter();
  const { t } = useI18n();
  const dispatch = useAppToast();
  // The handlers live as long as the frame; they read the newest router and texts through this.
  const latest = useRef({ router, t, dispatch });
  latest.current = { router, t, dispatch };

  useEffect(() => {
    const navigate = (url: string) => void latest.current.router.push(url).catch(() => {});
    const stopMenu = listenMenuEvents({ navigate, pick: defaultPick });
    // Kept for the document's life: a resource link may arrive at any time.
    if (!resourceSubscribed) {
      resourceSubscribed = true;
      subscribe("open-resource", (payload) => {
      const url = resourceRoute(payload);
      if (url === null) return;
      const current = latest.current.router;
      // Another resource on the detail page only changes the query: no slide.
      if (current.pathname === DETAIL_ROUTE) void current.pushWithoutAnimation(url).catch(() => {});
        else navigate(url);
      });
    }
    const stopClose = registerCloseRequest();
    const timer = window.setTimeout(() => {
      void startupPermissionCheck({
        invoke,
        fail: (message) => showErrorToast(latest.current.dispatch, latest.current.t(message)),
      });
    }, 500);
    return () => {
      stopMenu();
      stopClose();
      window.clearTimeout(timer);
    };
  }, []);
  return null;
}
