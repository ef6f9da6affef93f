// The front end's one way to the core. Pages import from here only.
import { type Bridge, type EventHandler, type InvokeArgs, type UnlistenFn, createBridge } from "./client";
import { isRigProtocol, pageEnvironment, selectTransport } from "./select";
import { rigToken } from "./transports/websocket";

export { Channel } from "./channel";
export type { Bridge, BridgeEvent, EventHandler, InvokeArgs, UnlistenFn } from "./client";
export { NOT_AVAILABLE_TEXT } from "./select";
export {
  CLOSE_REQUESTED_EVENT,
  DRAG_DROP_EVENT,
  DRAG_LEAVE_EVENT,
  DRAG_OVER_EVENT,
  type DragDropEvent,
  onCloseRequested,
  onDragDropEvent,
} from "./window-events";

let bridge: Bridge | null = null;

// Keep the rig's token as soon as the app loads: a page that makes no call would otherwise lose it at the
// next full navigation.
if (typeof window !== "undefined" && isRigProtocol(window.location.protocol)) {
  const env = pageEnvironment();
  rigToken(env.search, env.storage);
}

// Chosen on first use, so a test's mock installed before the page's scripts is seen.
function pageBridge(): Bridge {
  bridge ??= createBridge(selectTransport(pageEnvironment()).transport);
  return bridge;
}

/**
 * Calls core command `cmd` with `args` (a JSON object; Channels inside are passed by reference).
 * Resolves with the command's JSON result; rejects with an Error whose message is the core's error text,
 * or "bridge is not available" / "bridge connection closed".
 */
export function invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  try {
    return pageBridge().invoke<T>(cmd, args);
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
}

/**
 * Calls `handler` with {event, payload} for every emission of `event` from now on.
 * Resolves with the function that stops it (calling it again does nothing); rejects when there is no bridge.
 */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return pageBridge().listen<T>(event, handler);
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
}
