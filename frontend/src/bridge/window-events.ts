// The window's own events: files dragged over or dropped on it, and the user's request to close it.
import type { UnlistenFn } from "./client";
import { invoke, listen } from "./index";

export const DRAG_OVER_EVENT = "tarvelin://drag-over";
export const DRAG_LEAVE_EVENT = "tarvelin://drag-leave";
export const DRAG_DROP_EVENT = "tarvelin://drag-drop";
export const CLOSE_REQUESTED_EVENT = "tarvelin://close-requested";

export type DragDropEvent = { type: "over"; paths: string[] } | { type: "leave" } | { type: "drop"; paths: string[] };

function pathsOf(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

/** Calls `handler` for every drag over, drag leave and drop of files on the window. */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const stops = await Promise.all([
    listen(DRAG_OVER_EVENT, (e) => handler({ type: "over", paths: pathsOf(e.payload) })),
    listen(DRAG_LEAVE_EVENT, () => handler({ type: "leave" })),
    listen(DRAG_DROP_EVENT, (e) => handler({ type: "drop", paths: pathsOf(e.payload) })),
  ]);
  return () => stops.forEach((stop) => stop());
}

/**
 * Takes over the window's close button: from now on closing the window calls `handler` instead of closing it,
 * and the handler ends the program itself (cleanup_before_exit). The core closes the window as usual again
 * once the returned function has run.
 */
export async function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  const stopLocal = await listen(CLOSE_REQUESTED_EVENT, () => handler());
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event: CLOSE_REQUESTED_EVENT });
  } catch (error) {
    stopLocal();
    throw error;
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stopLocal();
    void invoke("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT, eventId }).catch(() => {});
  };
}
