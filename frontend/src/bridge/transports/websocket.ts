import type { Transport, TransportSink } from "../transport";

export const TOKEN_STORAGE_KEY = "tarvelin.bridgeToken";
export const CLOSED_TEXT = "bridge connection closed";

/** The part of the WebSocket class the transport uses, so tests can hand in a fake. */
export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  send(data: string): void;
}
export type WebSocketFactory = new (url: string) => WebSocketLike;

const OPEN = 1;

/**
 * The test rig's token: from the page's own ?token= query, else from sessionStorage, where a found query token
 * is kept so later navigations inside the app still have it. Null when neither holds one.
 */
export function rigToken(search: string, storage: Storage | null): string | null {
  const fromQuery = new URLSearchParams(search).get("token");
  if (fromQuery) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, fromQuery);
    } catch {
      // Storage may be refused; the token still serves this page.
    }
    return fromQuery;
  }
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) || null;
  } catch {
    return null;
  }
}

/** ws://<host>/bridge?token=<token> on the page's own host, so the core's origin check sees this page. */
export function rigSocketUrl(protocol: string, host: string, token: string): string {
  const scheme = protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${host}/bridge?token=${encodeURIComponent(token)}`;
}

/**
 * The loopback test rig: one text frame per JSON message. Sends made before the socket opens wait for it;
 * a socket that closes (or never opens) ends the transport. The URL holds the token and never reaches a text.
 */
export function createWebSocketTransport(url: string, Socket: WebSocketFactory): Transport {
  let socket: WebSocketLike | null = null;
  let queued: string[] = [];
  let closed = false;

  return {
    start(sink: TransportSink) {
      const ws = new Socket(url);
      socket = ws;
      ws.onopen = () => {
        const texts = queued;
        queued = [];
        for (const text of texts) ws.send(text);
      };
      ws.onmessage = (event) => {
        if (typeof event.data === "string") sink.message(event.data);
      };
      ws.onclose = () => {
        closed = true;
        queued = [];
        sink.closed(CLOSED_TEXT);
      };
      // An error is always followed by a close, which does the work.
      ws.onerror = () => {};
    },
    send(text: string) {
      if (closed || !socket) {
        throw new Error(CLOSED_TEXT);
      }
      if (socket.readyState === OPEN) {
        socket.send(text);
      } else {
        queued.push(text);
      }
    },
  };
}
