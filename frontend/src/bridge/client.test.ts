import { describe, expect, it, vi } from "vitest";
import { Channel } from "./channel";
import { createBridge } from "./client";
import { FakeTransport, flush, isSettled } from "./testing/fake-transport";

function setup() {
  const transport = new FakeTransport();
  return { transport, bridge: createBridge(transport) };
}

describe("invoke", () => {
  it("sends one invoke message per call with the command and args", () => {
    const { transport, bridge } = setup();
    void bridge.invoke("get_build_info");
    void bridge.invoke("plugin:path|basename", { path: "/a/b.txt" });
    const [first, second] = transport.invokes();
    expect(first).toEqual({ kind: "invoke", id: first!.id, cmd: "get_build_info", args: {} });
    expect(second).toMatchObject({ kind: "invoke", cmd: "plugin:path|basename", args: { path: "/a/b.txt" } });
    expect(first!.id).not.toBe(second!.id);
  });

  it("matches answers to calls by id when they arrive out of order", async () => {
    const { transport, bridge } = setup();
    const calls = ["a", "b", "c"].map((cmd) => bridge.invoke<string>(cmd));
    const ids = transport.invokes().map((m) => m.id);
    transport.deliver({ kind: "answer", id: ids[2], ok: "answer c" });
    transport.deliver({ kind: "answer", id: ids[0], ok: "answer a" });
    transport.deliver({ kind: "answer", id: ids[1], ok: "answer b" });
    expect(await Promise.all(calls)).toEqual(["answer a", "answer b", "answer c"]);
  });

  it.each([
    { name: "a text", answer: { ok: "x" }, result: "x" },
    { name: "null", answer: { ok: null }, result: null },
    { name: "an object", answer: { ok: { version: "0.1.0", n: [1, 2] } }, result: { version: "0.1.0", n: [1, 2] } },
  ])("resolves with $name from an ok answer", async ({ answer, result }) => {
    const { transport, bridge } = setup();
    const call = bridge.invoke("cmd");
    transport.deliver({ kind: "answer", id: transport.invokes()[0]!.id, ...answer });
    expect(await call).toEqual(result);
  });

  it.each([
    { name: "the core's text unchanged", error: "No devices are connected", message: "No devices are connected" },
    { name: "an empty text", error: "", message: "" },
    { name: "a non-text error as its JSON", error: { code: 3 }, message: '{"code":3}' },
  ])("rejects with an Error holding $name", async ({ error, message }) => {
    const { transport, bridge } = setup();
    const call = bridge.invoke("cmd");
    transport.deliver({ kind: "answer", id: transport.invokes()[0]!.id, error });
    const rejection = await call.catch((e: unknown) => e);
    expect(rejection).toBeInstanceOf(Error);
    expect((rejection as Error).message).toBe(message);
  });

  it("ignores answers for unknown ids, repeated answers and malformed texts", async () => {
    const { transport, bridge } = setup();
    const call = bridge.invoke<number>("cmd");
    const id = transport.invokes()[0]!.id;
    const noise = [
      JSON.stringify({ kind: "answer", id: id + 1000, ok: 1 }),
      JSON.stringify({ kind: "answer", id: String(id), ok: 2 }),
      JSON.stringify({ kind: "answer", id }),
      JSON.stringify({ kind: "nonsense", id, ok: 3 }),
      JSON.stringify([{ kind: "answer", id, ok: 4 }]),
      "not json",
      "null",
    ];
    for (const text of noise) transport.deliverText(text);
    expect(await isSettled(call)).toBe(false);

    transport.deliver({ kind: "answer", id, ok: 5 });
    transport.deliver({ kind: "answer", id, ok: 6 });
    expect(await call).toBe(5);
  });

  it("rejects only the call whose args are not JSON", async () => {
    const { transport, bridge } = setup();
    const loop: Record<string, unknown> = {};
    loop["self"] = loop;
    await expect(bridge.invoke("bad", loop)).rejects.toThrow();
    const good = bridge.invoke("good");
    expect(transport.invokes().map((m) => m.cmd)).toEqual(["good"]);
    transport.deliver({ kind: "answer", id: transport.invokes()[0]!.id, ok: true });
    expect(await good).toBe(true);
  });

  it("rejects a call whose send fails", async () => {
    const transport = new FakeTransport();
    transport.send = () => {
      throw new Error("socket gone");
    };
    const bridge = createBridge(transport);
    await expect(bridge.invoke("cmd")).rejects.toThrow("socket gone");
  });
});

describe("a closing transport", () => {
  it("rejects every pending call and every later call with the reason", async () => {
    const { transport, bridge } = setup();
    const calls = [bridge.invoke("a"), bridge.invoke("b")];
    const answered = bridge.invoke("c");
    transport.deliver({ kind: "answer", id: transport.invokes()[2]!.id, ok: "done" });
    transport.close("bridge connection closed");

    for (const call of calls) await expect(call).rejects.toThrow("bridge connection closed");
    expect(await answered).toBe("done");
    await expect(bridge.invoke("later")).rejects.toThrow("bridge connection closed");
    expect(transport.invokes()).toHaveLength(3);
  });
});

describe("channels", () => {
  it("serialise as the channel reference inside args", () => {
    const { transport, bridge } = setup();
    const channel = new Channel(() => {});
    void bridge.invoke("miwear_scan", { cb: channel });
    expect(transport.invokes()[0]!.args).toEqual({ cb: `__CHANNEL__:${channel.id}` });
  });

  it("get their own messages only, in order, also after the command answered", async () => {
    const { transport, bridge } = setup();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const a = new Channel((m) => first.push(m));
    const b = new Channel((m) => second.push(m));
    expect(a.id).not.toBe(b.id);
    const call = bridge.invoke("download", { progressCb: a, other: b });
    const id = transport.invokes()[0]!.id;

    transport.deliver({ kind: "channel", channel: a.id, message: { progress: 0.5 } });
    transport.deliver({ kind: "channel", channel: b.id, message: "for b" });
    transport.deliver({ kind: "channel", channel: a.id, message: { progress: 1 } });
    transport.deliver({ kind: "channel", channel: 0x7fffffff, message: "nobody's" });
    transport.deliver({ kind: "answer", id, ok: null });
    await call;
    transport.deliver({ kind: "channel", channel: a.id, message: "after the answer" });

    expect(first).toEqual([{ progress: 0.5 }, { progress: 1 }, "after the answer"]);
    expect(second).toEqual(["for b"]);
  });

  it("keep delivering when one handler throws", () => {
    const { transport } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const channel = new Channel((m) => {
      seen.push(m);
      throw new Error("handler bug");
    });
    transport.deliver({ kind: "channel", channel: channel.id, message: 1 });
    transport.deliver({ kind: "channel", channel: channel.id, message: 2 });
    expect(seen).toEqual([1, 2]);
  });
});

describe("listen", () => {
  it("hands each event to every listener of that name, and stops after unlisten", async () => {
    const { transport, bridge } = setup();
    const seen: string[] = [];
    const unlistenA = await bridge.listen<number>("device-connected", (e) => seen.push(`A ${e.event} ${e.payload}`));
    await bridge.listen<number>("device-connected", (e) => seen.push(`B ${e.event} ${e.payload}`));
    await bridge.listen<number>("device-disconnected", (e) => seen.push(`C ${e.event} ${e.payload}`));

    transport.deliver({ kind: "event", name: "device-connected", payload: 1 });
    unlistenA();
    unlistenA();
    transport.deliver({ kind: "event", name: "device-connected", payload: 2 });
    transport.deliver({ kind: "event", name: "unheard", payload: 3 });

    expect(seen).toEqual(["A device-connected 1", "B device-connected 1", "B device-connected 2"]);
  });

  it("counts one handler listened twice as two listeners", async () => {
    const { transport, bridge } = setup();
    const payloads: unknown[] = [];
    const handler = (e: { payload: unknown }) => payloads.push(e.payload);
    const first = await bridge.listen("x", handler);
    await bridge.listen("x", handler);
    transport.deliver({ kind: "event", name: "x", payload: "both" });
    first();
    transport.deliver({ kind: "event", name: "x", payload: "one left" });
    expect(payloads).toEqual(["both", "both", "one left"]);
  });

  it("gives a missing payload as null and survives a throwing listener", async () => {
    const { transport, bridge } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const payloads: unknown[] = [];
    await bridge.listen("x", () => {
      throw new Error("listener bug");
    });
    await bridge.listen("x", (e) => payloads.push(e.payload));
    transport.deliver({ kind: "event", name: "x" });
    await flush();
    expect(payloads).toEqual([null]);
  });

  it("lets a listener unlisten another during the same event without skipping the rest", async () => {
    const { transport, bridge } = setup();
    const seen: string[] = [];
    let unlistenB: () => void = () => {};
    await bridge.listen("x", () => {
      seen.push("A");
      unlistenB();
    });
    unlistenB = await bridge.listen("x", () => seen.push("B"));
    await bridge.listen("x", () => seen.push("C"));
    transport.deliver({ kind: "event", name: "x", payload: null });
    expect(seen).toEqual(["A", "C"]);
  });
});
