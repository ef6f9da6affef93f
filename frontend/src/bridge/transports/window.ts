import type { Transport, TransportSink } from "../transport";

export const POST_EVENT = "tarvelin:post";
export const MESSAGE_EVENT = "tarvelin:message";

/**
 * The desktop window: page -> core as a "tarvelin:post" event whose detail is the JSON text (a script of the
 * core forwards it), core -> page as "tarvelin:message" events carrying the JSON text. It never closes.
 */
export function createWindowTransport(target: Window = window): Transport {
  return {
    start(sink: TransportSink) {
      target.addEventListener(MESSAGE_EVENT, (event) => {
        const detail = (event as CustomEvent<unknown>).detail;
        if (typeof detail === "string") sink.message(detail);
      });
    },
    send(text: string) {
      target.dispatchEvent(new CustomEvent(POST_EVENT, { detail: text }));
    },
  };
}
