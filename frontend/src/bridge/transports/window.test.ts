import { afterEach, describe, expect, it } from "vitest";
import { createBridge } from "../client";
import { MESSAGE_EVENT, POST_EVENT, createWindowTransport } from "./window";

describe("the window transport", () => {
  const posted: unknown[] = [];
  const onPost = (e: Event) => posted.push((e as CustomEvent).detail);
  window.addEventListener(POST_EVENT, onPost);
  afterEach(() => {
    posted.length = 0;
  });

  const fromCore = (detail: unknown) => window.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail }));

  it("posts each invoke as a JSON text and takes answers from message events", async () => {
    const bridge = createBridge(createWindowTransport(window));
    const call = bridge.invoke<string>("get_build_info", { a: 1 });
    expect(posted).toHaveLength(1);
    expect(typeof posted[0]).toBe("string");
    const sent = JSON.parse(posted[0] as string);
    expect(sent).toMatchObject({ kind: "invoke", cmd: "get_build_info", args: { a: 1 } });

    fromCore({ kind: "answer", id: sent.id, ok: "wrong: not a text" });
    fromCore(JSON.stringify({ kind: "answer", id: sent.id, ok: "0.1.0" }));
    expect(await call).toBe("0.1.0");
  });

  it("routes events from message events to listeners", async () => {
    const bridge = createBridge(createWindowTransport(window));
    const payloads: unknown[] = [];
    await bridge.listen("open_file", (e) => payloads.push(e.payload));
    fromCore(JSON.stringify({ kind: "event", name: "open_file", payload: "/tmp/a.bin" }));
    expect(payloads).toEqual(["/tmp/a.bin"]);
  });
});
