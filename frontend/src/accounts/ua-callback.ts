import { listen } from "../bridge";

export const UA_WAIT_MS = 15_000;

/**
 * Waits for the first "ua-callback" event for at most `ms`: resolves with its ua, or null on time-out.
 * Later events are not heard.
 */
export function waitForUserAgent(ms = UA_WAIT_MS): Promise<string | null> {
  return new Promise((resolve) => {
    let done = false;
    let stop: (() => void) | null = null;
    const finish = (ua: string | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop?.();
      resolve(ua);
    };
    const timer = setTimeout(() => finish(null), ms);
    listen<{ ua?: unknown }>("ua-callback", (event) => finish(String(event.payload?.ua ?? ""))).then(
      (unlisten) => (done ? unlisten() : (stop = unlisten)),
      () => finish(null),
    );
  });
}
