import { afterEach, describe, expect, it, vi } from "vitest";
import type { CoreMessage } from "./protocol";

type Win = { __TARVELIN_MOCK_BRIDGE__?: unknown };

// A mock core that records calls, answers plugin:event|listen with an id, and can push events.
function installCore(listenAnswer: () => unknown = () => 7) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  let push: (message: CoreMessage) => void = () => {};
  (window as Win).__TARVELIN_MOCK_BRIDGE__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      return cmd === "plugin:event|listen" ? listenAnswer() : null;
    },
    connect(deliver: (message: CoreMessage) => void) {
      push = deliver;
    },
  };
  return { calls, emit: (name: string, payload: unknown) => push({ kind: "event", name, payload }) };
}

async function freshWindowEvents() {
  vi.resetModules();
  return import("./window-events");
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the window's events", () => {
  afterEach(() => {
    delete (window as Win).__TARVELIN_MOCK_BRIDGE__;
  });

  it("turns drag and drop events into one handler's calls, and stops with the returned function", async () => {
    const core = installCore();
    const w = await freshWindowEvents();
    const got: unknown[] = [];
    const stop = await w.onDragDropEvent((e) => got.push(e));
    core.emit(w.DRAG_OVER_EVENT, { paths: ["/a.rpk"] });
    core.emit(w.DRAG_LEAVE_EVENT, null);
    core.emit(w.DRAG_DROP_EVENT, { paths: ["/a.rpk", 5, "/b.bin"] });
    core.emit(w.DRAG_DROP_EVENT, null);
    await settle();
    stop();
    core.emit(w.DRAG_DROP_EVENT, { paths: ["/late"] });
    await settle();
    expect(got).toEqual([
      { type: "over", paths: ["/a.rpk"] },
      { type: "leave" },
      { type: "drop", paths: ["/a.rpk", "/b.bin"] },
      { type: "drop", paths: [] },
    ]);
  });

  it("asks the core to hold the close button, calls the handler on a request, and gives it back", async () => {
    const core = installCore();
    const w = await freshWindowEvents();
    let requests = 0;
    const stop = await w.onCloseRequested(() => requests++);
    expect(core.calls).toEqual([{ cmd: "plugin:event|listen", args: { event: w.CLOSE_REQUESTED_EVENT } }]);
    core.emit(w.CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(requests).toBe(1);
    stop();
    stop();
    await settle();
    expect(core.calls.slice(1)).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: w.CLOSE_REQUESTED_EVENT, eventId: 7 } },
    ]);
    core.emit(w.CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(requests).toBe(1);
  });

  it("fails and listens to nothing when the core refuses to hold the close button", async () => {
    const core = installCore(() => {
      throw new Error("event.listen not allowed");
    });
    const w = await freshWindowEvents();
    let requests = 0;
    await expect(w.onCloseRequested(() => requests++)).rejects.toThrow("event.listen not allowed");
    core.emit(w.CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(requests).toBe(0);
  });
});
