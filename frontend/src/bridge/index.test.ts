import { afterEach, describe, expect, it, vi } from "vitest";

type Win = { __TARVELIN_MOCK_BRIDGE__?: unknown };

async function freshBridgeModule() {
  vi.resetModules();
  return import("./index");
}

describe("the page's bridge", () => {
  afterEach(() => {
    delete (window as Win).__TARVELIN_MOCK_BRIDGE__;
  });

  it("rejects invoke and listen with the not-available text when no transport fits", async () => {
    const bridge = await freshBridgeModule();
    await expect(bridge.invoke("get_build_info")).rejects.toThrow("bridge is not available");
    await expect(bridge.listen("x", () => {})).rejects.toThrow("bridge is not available");
  });

  it("uses a mock installed before the first call", async () => {
    (window as Win).__TARVELIN_MOCK_BRIDGE__ = {
      invoke: (cmd: string, args: Record<string, unknown>) => ({ cmd, args }),
    };
    const bridge = await freshBridgeModule();
    expect(await bridge.invoke("get_build_info", { a: 1 })).toEqual({ cmd: "get_build_info", args: { a: 1 } });
  });
});
