import type { Transport } from "./transport";
import { createMockTransport, isMockBridge } from "./transports/mock";
import { createWebSocketTransport, rigSocketUrl, rigToken, type WebSocketFactory } from "./transports/websocket";
import { createWindowTransport } from "./transports/window";

export const NOT_AVAILABLE_TEXT = "bridge is not available";

/** What transport selection looks at; `pageEnvironment()` reads it from the running page. */
export type PageEnvironment = {
  mock: unknown;
  protocol: string;
  host: string;
  search: string;
  storage: Storage | null;
  WebSocket: WebSocketFactory | undefined;
  window: Window;
};

export type TransportKind = "mock" | "window" | "websocket";

/** The test rig serves the app over plain HTTP on loopback. */
export function isRigProtocol(protocol: string): boolean {
  return protocol === "http:" || protocol === "https:";
}

function sessionStorageOrNull(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export function pageEnvironment(): PageEnvironment {
  return {
    mock: (window as { __TARVELIN_MOCK_BRIDGE__?: unknown }).__TARVELIN_MOCK_BRIDGE__,
    protocol: window.location.protocol,
    host: window.location.host,
    search: window.location.search,
    storage: sessionStorageOrNull(),
    WebSocket: typeof WebSocket === "undefined" ? undefined : WebSocket,
    window,
  };
}

/**
 * Picks the transport: the mock bridge when a test installed one, the desktop window under its own scheme,
 * the loopback rig over http when a token is known; otherwise fails with "bridge is not available".
 */
export function selectTransport(env: PageEnvironment): { kind: TransportKind; transport: Transport } {
  if (isMockBridge(env.mock)) {
    return { kind: "mock", transport: createMockTransport(env.mock) };
  }
  if (env.protocol === "tarvelin-app:") {
    return { kind: "window", transport: createWindowTransport(env.window) };
  }
  if (isRigProtocol(env.protocol) && env.WebSocket) {
    const token = rigToken(env.search, env.storage);
    if (token) {
      const url = rigSocketUrl(env.protocol, env.host, token);
      return { kind: "websocket", transport: createWebSocketTransport(url, env.WebSocket) };
    }
  }
  throw new Error(NOT_AVAILABLE_TEXT);
}
