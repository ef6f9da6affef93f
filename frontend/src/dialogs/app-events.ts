// Application-wide work the frame does whatever page is open: the new-version check, the close request, the
// start-up permission check and the menu and resource events.
import { invoke as bridgeInvoke, listen as bridgeListen, onCloseRequested } from "../bridge";
import { frontLog } from "../frame/front-log";
import { PRODUCT_SITE_URL } from "../lib/site";
import { InstallKind } from "../queue/queue";
import { pickAndQueue } from "../queue/tasks";

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = <T>(event: string, handler: (e: { payload: T }) => void) => Promise<() => void>;

/** The release record the product site publishes. */
export type VersionInfo = { version: string; time: string; changelog: string; url: string };

export const IGNORED_VERSION_KEY = "ignoredUpdateVersion";
export const DISCLAIMER_KEY = "disclaimerAccepted";

export const DETAIL_ROUTE = "/community/product-info/product-info";

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    frontLog.warn("storage write failed", key, error);
  }
}

export const disclaimerAccepted = (): boolean => readStorage(DISCLAIMER_KEY) === "true";

export type UpdateCheckEnv = {
  invoke: Invoke;
  fetch: (url: string, init: RequestInit) => Promise<{ json(): Promise<unknown> }>;
  ignored: () => string | null;
  site: string;
};

const defaultUpdateEnv = (): UpdateCheckEnv => ({
  invoke: bridgeInvoke,
  fetch: (url, init) => window.fetch(url, init),
  ignored: () => readStorage(IGNORED_VERSION_KEY),
  site: PRODUCT_SITE_URL,
});

/** Whether `info` is a newer release than the build of `buildTime` and not the ignored one. */
export function isNewRelease(info: VersionInfo, buildTime: string, ignored: string | null): boolean {
  const released = Date.parse(String(info.time));
  const built = Date.parse(buildTime);
  // NaN compares false, so an unreadable release time never counts as later.
  return released > built && info.version !== ignored;
}

/**
 * The release to offer, or null when there is none; a failure of any step is logged, never shown or retried.
 */
export async function checkForUpdate(env: UpdateCheckEnv = defaultUpdateEnv()): Promise<VersionInfo | null> {
  try {
    const build = await env.invoke<{ BUILD_TIME?: unknown }>("get_build_info");
    const response = await env.fetch(env.site + "/version.json", { cache: "no-store" });
    const info = (await response.json()) as VersionInfo;
    if (info === null || typeof info !== "object") throw new Error("version.json is not an object");
    const ignored = env.ignored();
    return isNewRelease(info, String(build?.BUILD_TIME ?? ""), ignored) ? info : null;
  } catch (error) {
    frontLog.error("Failed to check for updates:", error);
    return null;
  }
}

export function exitApplication(invoke: Invoke = bridgeInvoke): Promise<void> {
  return invoke<void>("cleanup_before_exit");
}

/**
 * Takes over the window's close button: closing ends the program through the core. A failed exit leaves the
 * window open. Without a page that got this far the core keeps closing the window itself.
 */
export function registerCloseRequest(invoke: Invoke = bridgeInvoke): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  onCloseRequested(() => {
    exitApplication(invoke).catch((error) => frontLog.error("cleanup before exit failed", error));
  })
    .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
    .catch((error) => frontLog.error("close request listener failed", error));
  return () => {
    stopped = true;
    stop?.();
  };
}

export type PermissionEnv = { invoke: Invoke; fail: (message: string) => void };

/** The start-up permission check: steps in order, stopping at the first failure, which `fail` shows. */
export async function startupPermissionCheck(env: PermissionEnv): Promise<void> {
  try {
    const allowed = await env.invoke<boolean>("plugin:blec|check_permissions");
    if (allowed !== true) throw new Error("permission.ble.required");
    // The shell grants no operating-system query on the desktop: a refusal there means no phone.
    const platform = await env.invoke<string>("plugin:os|platform").catch((error: unknown) => {
      frontLog.warn("platform query refused:", error);
      return "unknown";
    });
    frontLog.info("Running on platform: " + platform);
    if (platform === "ios" || platform === "android") {
      await env.invoke("plugin:geolocation|check_permissions");
      await env.invoke("plugin:geolocation|request_permissions", { permissions: ["location"] });
    }
  } catch (error) {
    if (error instanceof Error) env.fail(error.message);
    else frontLog.error("permission check failed", error);
  }
}

/** Where an "open-resource" event leads. */
export function resourceRoute(payload: unknown): string | null {
  const p = payload as { resname?: unknown; provider_name?: unknown } | null;
  if (!p || typeof p !== "object" || typeof p.resname !== "string" || typeof p.provider_name !== "string") return null;
  return `${DETAIL_ROUTE}?name=${encodeURIComponent(p.resname)}&provider=${encodeURIComponent(p.provider_name)}`;
}

export type AppEventActions = { navigate: (url: string) => void; pick: (kind: InstallKind) => Promise<void> };

/** The menu events the front end acts on, each with its action. */
export function menuActions(actions: AppEventActions): [string, () => void][] {
  const pick = (kind: InstallKind) => () => {
    actions.pick(kind).catch((error) => frontLog.error("open file dialog failed", error));
  };
  return [
    ["menubar_switch_device", () => actions.navigate("/device/switch")],
    ["menubar_open_rpk", pick(InstallKind.ThirdPartyApp)],
    ["menubar_open_wf", pick(InstallKind.WatchFace)],
    ["menubar_open_fw", pick(InstallKind.Firmware)],
    ["menubar_open_abp", pick(InstallKind.ABP)],
    ["menubar_about", () => actions.navigate("/settings/about")],
  ];
}

/** Subscribes `handler` to `event`; the returned function stops it, also while the subscription is pending. */
export function subscribe<T>(event: string, handler: (payload: T) => void, listen: Listen = bridgeListen): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  listen<T>(event, (e) => handler(e.payload))
    .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
    .catch((error) => frontLog.error(event + " listener failed", error));
  return () => {
    stopped = true;
    stop?.();
  };
}

/** The menu events; returns their removal. */
export function listenMenuEvents(actions: AppEventActions, listen: Listen = bridgeListen): () => void {
  const stops = menuActions(actions).map(([event, run]) => subscribe(event, () => run(), listen));
  return () => stops.forEach((stop) => stop());
}

export const defaultPick = (kind: InstallKind) => pickAndQueue(kind);
