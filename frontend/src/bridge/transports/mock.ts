import type { CoreMessage, InvokeMessage } from "../protocol";
import type { Transport, TransportSink } from "../transport";

/**
 * The mock bridge that browser tests put at window.__TARVELIN_MOCK_BRIDGE__.
 * invoke gets the args as the core would (channels as "__CHANNEL__:<id>") and returns the result or a promise
 * of it; a throw or rejection becomes the error answer (an Error's message, or the value's text).
 * connect, if present, is called once with a function through which the mock pushes events and channel messages.
 */
export interface MockBridge {
  invoke(cmd: string, args: Record<string, unknown>): unknown;
  connect?(deliver: (message: CoreMessage) => void): void;
}

export function isMockBridge(value: unknown): value is MockBridge {
  return (
    typeof value === "object" && value !== null && typeof (value as { invoke?: unknown }).invoke === "function"
  );
}

function parseInvoke(text: string): InvokeMessage {
  return JSON.parse(text) as InvokeMessage;
}

function mockErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Every message goes through JSON both ways, so the page sees what a real core would send. */
export function createMockTransport(mock: MockBridge): Transport {
  let sink: TransportSink | null = null;
  const deliver = (message: unknown) => {
    const text = JSON.stringify(message);
    queueMicrotask(() => sink?.message(text));
  };
  return {
    start(s: TransportSink) {
      sink = s;
      mock.connect?.(deliver);
    },
    send(text: string) {
      const { id, cmd, args } = parseInvoke(text);
      Promise.resolve()
        .then(() => mock.invoke(cmd, args))
        .then(
          (ok) => deliver({ kind: "answer", id, ok: ok === undefined ? null : ok }),
          (error: unknown) => deliver({ kind: "answer", id, error: mockErrorText(error) }),
        );
    },
  };
}
