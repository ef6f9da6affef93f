import type { ComponentType } from "react";
import {
  type FluentIcon,
  HomeFilled,
  HomeRegular,
  PuzzlePieceFilled,
  PuzzlePieceRegular,
  SettingsFilled,
  SettingsRegular,
  SmartwatchFilled,
  SmartwatchRegular,
} from "@fluentui/react-icons";

export type NavItem = { name: string; label: string; iconRegular: FluentIcon; iconFilled: FluentIcon };

/** The top-level routes, in rail order. */
export const NAV_ITEMS: readonly NavItem[] = [
  { name: "/", label: "nav.home", iconRegular: HomeRegular, iconFilled: HomeFilled },
  { name: "/device", label: "nav.device", iconRegular: SmartwatchRegular, iconFilled: SmartwatchFilled },
  { name: "/plugin", label: "nav.plugin", iconRegular: PuzzlePieceRegular, iconFilled: PuzzlePieceFilled },
  { name: "/settings", label: "nav.settings", iconRegular: SettingsRegular, iconFilled: SettingsFilled },
];

export function isTopLevelRoute(pathname: string): boolean {
  return NAV_ITEMS.some((item) => item.name === pathname);
}

export type PageModule = { default: ComponentType };
type Loader = () => Promise<PageModule>;

// One chunk per page, so the first paint loads only the page it shows.
const home: Loader = () => import("../pages/community/CommunityHome");
export const ROUTES: Readonly<Record<string, Loader>> = {
  "/": home,
  "/community/community-home/CommunityHome": home,
  "/community/product-info/product-info": () => import("../pages/community/ProductInfo"),
  "/device": () => import("../pages/device/DeviceHome"),
  "/device/info": () => import("../pages/device/DeviceInfo"),
  "/device/app": () => import("../pages/device/DeviceApps"),
  "/device/watchface": () => import("../pages/device/DeviceWatchfaces"),
  "/device/switch": () => import("../pages/device/DeviceSwitch"),
  "/plugin": () => import("../pages/plugin/PluginHome"),
  "/plugin/pluginInfo": () => import("../pages/plugin/PluginInfo"),
  "/settings": () => import("../pages/settings/SettingsHome"),
  "/settings/about": () => import("../pages/settings/About"),
  "/settings/bandbbs": () => import("../pages/settings/BandBbs"),
  "/settings/licences": () => import("../pages/settings/Licences"),
  "/utils/iframebrowser": () => import("../pages/utils/IframeBrowser"),
};
export const loadNotFound: Loader = () => import("../pages/NotFound");

export function loaderFor(pathname: string): Loader {
  return Object.prototype.hasOwnProperty.call(ROUTES, pathname) ? ROUTES[pathname]! : loadNotFound;
}

/**
 * The route of an address path as the export names its files: "/device/info.html" and "/device/info/" are
 * "/device/info", "/index.html" is "/".
 */
export function routeOf(path: string): string {
  let route = path;
  if (route.endsWith("/index.html")) route = route.slice(0, -"index.html".length);
  else if (route.endsWith(".html")) route = route.slice(0, -".html".length);
  while (route.length > 1 && route.endsWith("/")) route = route.slice(0, -1);
  return route === "" ? "/" : route;
}
