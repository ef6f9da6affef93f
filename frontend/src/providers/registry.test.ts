import { describe, expect, it, vi } from "vitest";
import { createCommunityProviders } from "./community";
import { createPluginStoreProviders } from "./pluginstore";

type Call = { cmd: string; args: Record<string, unknown> | undefined };

/** A fake bridge: answers from `handlers`, records every call. */
function fakeInvoke(handlers: Record<string, (args: Record<string, unknown> | undefined) => unknown>) {
  const calls: Call[] = [];
  const invoke = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw new Error(`no answer for ${cmd}`);
    return (await handler(args)) as T;
  };
  return { invoke, calls };
}

const quiet = () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
};

describe("provider registries", () => {
  it("lists the providers, refreshes each in order and publishes new snapshots", async () => {
    quiet();
    let names = ["official", "bandbbs"];
    const fake = fakeInvoke({ commprov_get_providers: () => names, commprov_refresh: () => null });
    const registry = createCommunityProviders(fake.invoke);
    const seen: unknown[] = [];
    registry.subscribe(() => seen.push(registry.getSnapshot()));

    await registry.listAsync();
    const first = registry.getSnapshot();
    expect(first.providers.map((p) => p.name)).toEqual(["official", "bandbbs"]);
    expect(first.loading).toBe(false);
    expect(first.errors).toEqual([]);
    expect(first.lastUpdated).toBeGreaterThan(0);
    expect(fake.calls.map((c) => [c.cmd, c.args?.name])).toEqual([
      ["commprov_get_providers", undefined],
      ["commprov_refresh", "official"],
      ["commprov_refresh", "bandbbs"],
    ]);
    expect(new Set(seen).size).toBe(seen.length); // every notification is a new snapshot

    // Same names again: the providers list is kept, so views holding it need not redraw.
    await registry.listAsync();
    expect(registry.getSnapshot().providers).toBe(first.providers);
    expect(fake.calls.filter((c) => c.cmd === "commprov_refresh")).toHaveLength(4);

    // A name that disappears drops its client.
    names = ["bandbbs"];
    await registry.listAsync();
    expect(registry.getSnapshot().providers.map((p) => p.name)).toEqual(["bandbbs"]);
    expect(registry.get("official")).toBeUndefined();
    expect(registry.get("bandbbs")?.name).toBe("bandbbs");
  });

  it("keeps refreshing after one provider fails and names it in the errors", async () => {
    quiet();
    const fake = fakeInvoke({
      plugstore_get_providers: () => ["a", "b", "c"],
      plugstore_refresh: (args) => {
        if (args?.name === "b") throw new Error("index unreachable");
        return null;
      },
    });
    const registry = createPluginStoreProviders(fake.invoke);
    await registry.listAsync();
    const snap = registry.getSnapshot();
    expect(fake.calls.filter((c) => c.cmd === "plugstore_refresh").map((c) => c.args?.name)).toEqual(["a", "b", "c"]);
    expect(snap.errors).toHaveLength(1);
    expect(snap.errors[0]!.name).toBe("b");
    expect((snap.errors[0]!.e as Error).message).toBe("index unreachable");
    expect(snap.loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Failed to refresh provider b:", expect.any(Error));
  });

  it("records a failed provider list without a name and keeps the old providers", async () => {
    quiet();
    let fail = false;
    const fake = fakeInvoke({
      commprov_get_providers: () => {
        if (fail) throw new Error("core busy");
        return ["official"];
      },
      commprov_refresh: () => null,
    });
    const registry = createCommunityProviders(fake.invoke);
    await registry.listAsync();
    fail = true;
    await registry.listAsync();
    const snap = registry.getSnapshot();
    expect(snap.providers.map((p) => p.name)).toEqual(["official"]);
    expect(snap.loading).toBe(false);
    expect(snap.errors).toHaveLength(1);
    expect(snap.errors[0]!.name).toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("Error in listAsync process:", expect.any(Error));
  });

  it("starts no second listing while one runs", async () => {
    quiet();
    let release: (names: string[]) => void = () => {};
    const fake = fakeInvoke({
      commprov_get_providers: () => new Promise<string[]>((resolve) => (release = resolve)),
      commprov_refresh: () => null,
    });
    const registry = createCommunityProviders(fake.invoke);
    const first = registry.listAsync();
    await registry.listAsync();
    release(["official"]);
    await first;
    expect(fake.calls.filter((c) => c.cmd === "commprov_get_providers")).toHaveLength(1);
  });

  it("sends each client operation with the provider's name and the keys the core reads", async () => {
    quiet();
    const fake = fakeInvoke({
      commprov_get_providers: () => ["official"],
      plugstore_get_providers: () => ["store"],
      commprov_refresh: () => null,
      plugstore_refresh: () => null,
      commprov_get_item: () => ({}),
      commprov_get_page: () => [],
      commprov_download: () => null,
      plugstore_download: () => null,
      plugstore_get_item: () => ({}),
      frontend_log: () => null,
    });
    const community = createCommunityProviders(fake.invoke);
    const store = createPluginStoreProviders(fake.invoke);
    await community.refreshProviderList();
    await store.refreshProviderList();
    const channel = { toJSON: () => "__CHANNEL__:1" } as never;
    await community.get("official")!.getPage(2, 20, { filter: "moon" });
    await community.get("official")!.download("res1", { addr: "x" }, channel);
    await store.get("store")!.download("plug", { addr: "x" }, channel);
    await store.get("store")!.getItem("plug");
    const byCmd = Object.fromEntries(fake.calls.map((c) => [c.cmd, c.args]));
    expect(byCmd.commprov_get_page).toEqual({ name: "official", page: 2, limit: 20, search: { filter: "moon" } });
    expect(byCmd.commprov_download).toEqual({ name: "official", resname: "res1", device: { addr: "x" }, progressCb: channel });
    expect(byCmd.plugstore_download).toEqual({ name: "store", plugin: "plug", progressCb: channel });
    expect(byCmd.plugstore_get_item).toEqual({ name: "store", plugin: "plug" });
  });

  it("a failed refresh still tells the registry and rejects with the error", async () => {
    quiet();
    const fake = fakeInvoke({ commprov_get_providers: () => ["x"], commprov_refresh: () => Promise.reject(new Error("down")) });
    const registry = createCommunityProviders(fake.invoke);
    await registry.refreshProviderList();
    const before = registry.getSnapshot();
    await expect(registry.get("x")!.refresh()).rejects.toThrow("down");
    expect(registry.getSnapshot()).not.toBe(before);
    expect(registry.getSnapshot().lastUpdated).toBeGreaterThan(0);
  });
});
