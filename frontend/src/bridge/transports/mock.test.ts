import { describe, expect, it } from "vitest";
import { Channel } from "../channel";
import { createBridge } from "../client";
import type { CoreMessage } from "../protocol";
import { type MockBridge, createMockTransport, isMockBridge } from "./mock";

describe("the mock transport", () => {
  it("hands the mock the args as the core would see them and answers through JSON", async () => {
    const seen: Array<[string, Record<string, unknown>]> = [];
    const mock: MockBridge = {
      invoke(cmd, args) {
        seen.push([cmd, args]);
        return { when: new Date(0), nothing: undefined };
      },
    };
    const bridge = createBridge(createMockTransport(mock));
    const channel = new Channel(() => {});
    expect(await bridge.invoke("x", { cb: channel, n: 1 })).toEqual({ when: "1970-01-01T00:00:00.000Z" });
    expect(seen).toEqual([["x", { cb: `__CHANNEL__:${channel.id}`, n: 1 }]]);
  });

  it.each([
    { name: "undefined as null", result: () => undefined, outcome: { ok: null } },
    { name: "a promise's value", result: () => Promise.resolve(7), outcome: { ok: 7 } },
    { name: "a thrown Error as its message", result: () => { throw new Error("boom"); }, outcome: { error: "boom" } },
    { name: "a rejected text as itself", result: () => Promise.reject("No devices are connected"), outcome: { error: "No devices are connected" } },
  ])("answers $name", async ({ result, outcome }) => {
    const bridge = createBridge(createMockTransport({ invoke: result }));
    const settled = await bridge.invoke("x").then(
      (ok) => ({ ok }),
      (e: Error) => ({ error: e.message }),
    );
    expect(settled).toEqual(outcome);
  });

  it("lets the mock push events and channel messages", async () => {
    let deliver: (message: CoreMessage) => void = () => {};
    const bridge = createBridge(
      createMockTransport({ invoke: () => null, connect: (d) => (deliver = d) }),
    );
    const events: unknown[] = [];
    const messages: unknown[] = [];
    await bridge.listen("deviceQr", (e) => events.push(e.payload));
    const channel = new Channel((m) => messages.push(m));
    deliver({ kind: "event", name: "deviceQr", payload: { addr: "x" } });
    deliver({ kind: "channel", channel: channel.id, message: [1] });
    await new Promise((r) => setTimeout(r, 0));
    expect(events).toEqual([{ addr: "x" }]);
    expect(messages).toEqual([[1]]);
  });

  it.each([
    { value: { invoke: () => null }, is: true },
    { value: { invoke: "no" }, is: false },
    { value: null, is: false },
    { value: undefined, is: false },
    { value: () => null, is: false },
  ])("isMockBridge($value) is $is", ({ value, is }) => {
    expect(isMockBridge(value)).toBe(is);
  });
});
