import { describe, expect, it, vi } from "vitest";
import { InstallKind } from "../queue/queue";
import { disclaimerRead } from "./DisclaimerDialog";
import { type VersionInfo, checkForUpdate, isNewRelease, listenMenuEvents, resourceRoute, startupPermissionCheck } from "./app-events";

vi.mock("../frame/front-log", () => ({ frontLog: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));
import { frontLog } from "../frame/front-log";

const BUILD = "2026-11-01T10:00:00.000000+00:00";
const release = (time: string, version = "1.1.0"): VersionInfo => ({ version, time, changelog: "", url: "u" });

describe("update check", () => {
  it.each([
    ["a later release", release("2026-11-01T10:00:00.001Z"), null, true],
    ["the build's own moment", release(BUILD), null, false],
    ["an earlier release", release("2026-10-01T00:00:00Z"), null, false],
    ["an unreadable time", release("tomorrow"), null, false],
    ["the ignored version", release("2026-12-01T00:00:00Z", "1.1.0"), "1.1.0", false],
    ["another version than the ignored one", release("2026-12-01T00:00:00Z", "1.2.0"), "1.1.0", true],
  ])("%s", (_, info, ignored, offered) => {
    expect(isNewRelease(info, BUILD, ignored)).toBe(offered);
  });

  it("asks the site without the cache and logs any failure instead of offering", async () => {
    const fetch = vi.fn(async () => ({ json: async () => release("2026-12-01T00:00:00Z") }));
    const invoke = vi.fn(async () => ({ BUILD_TIME: BUILD })) as never;
    const found = await checkForUpdate({ invoke, fetch, ignored: () => null, site: "https://s.example" });
    expect(found?.version).toBe("1.1.0");
    expect(fetch).toHaveBeenCalledWith("https://s.example/version.json", { cache: "no-store" });

    const failing = [
      { invoke: (async () => Promise.reject(new Error("no build"))) as never, fetch },
      { invoke, fetch: async () => Promise.reject(new TypeError("offline")) },
      { invoke, fetch: async () => ({ json: async () => Promise.reject(new SyntaxError("not JSON")) }) },
      { invoke, fetch: async () => ({ json: async () => null }) },
    ];
    for (const env of failing) {
      vi.mocked(frontLog.error).mockClear();
      expect(await checkForUpdate({ ...env, ignored: () => null, site: "" })).toBeNull();
      expect(vi.mocked(frontLog.error).mock.calls[0]?.[0]).toBe("Failed to check for updates:");
    }
  });
});

describe("disclaimer reading rule", () => {
  it.each([
    [0, 100, 1000, false],
    [200, 100, 1000, false],
    [201, 100, 1000, true],
    // Text shorter than three views: its end counts as read.
    [150, 100, 250, true],
    [148, 100, 250, false],
    // Nothing to scroll: all of it is in view.
    [0, 400, 400, true],
  ])("scrolled %d of a %d view over %d", (top, view, height, read) => {
    expect(disclaimerRead(top, view, height)).toBe(read);
  });
});

describe("start-up permission check", () => {
  const answering = (answers: Record<string, unknown>) =>
    vi.fn(async (cmd: string) => {
      if (!(cmd in answers)) throw new Error("unexpected " + cmd);
      const v = answers[cmd];
      if (v instanceof Error) throw v;
      return v;
    }) as never;

  it("stops at a missing Bluetooth permission with its text key", async () => {
    const fail = vi.fn();
    const invoke = answering({ "plugin:blec|check_permissions": false });
    await startupPermissionCheck({ invoke, fail });
    expect(fail).toHaveBeenCalledWith("permission.ble.required");
    expect(vi.mocked(invoke as never as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(["plugin:blec|check_permissions"]);
  });

  it("asks for the location permission on phones only", async () => {
    for (const [platform, asked] of [["android", true], ["ios", true], ["linux", false]] as const) {
      const fail = vi.fn();
      const invoke = answering({
        "plugin:blec|check_permissions": true,
        "plugin:os|platform": platform,
        "plugin:geolocation|check_permissions": {},
        "plugin:geolocation|request_permissions": {},
      });
      await startupPermissionCheck({ invoke, fail });
      const cmds = vi.mocked(invoke as never as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]);
      expect(cmds.includes("plugin:geolocation|request_permissions")).toBe(asked);
      expect(fail).not.toHaveBeenCalled();
    }
  });
});

describe("events", () => {
  it("reads a resource link's payload into the detail route", () => {
    expect(resourceRoute({ resname: "Sea & Sky", provider_name: "official" })).toBe(
      "/community/product-info/product-info?name=Sea%20%26%20Sky&provider=official",
    );
    expect(resourceRoute({ resname: 5, provider_name: "x" })).toBeNull();
    expect(resourceRoute(null)).toBeNull();
  });

  it("subscribes each menu item once and stops them all", async () => {
    const handlers = new Map<string, () => void>();
    const stops: string[] = [];
    const listen = (async (event: string, handler: (e: { payload: string }) => void) => {
      handlers.set(event, () => handler({ payload: "" }));
      return () => stops.push(event);
    }) as never;
    const navigate = vi.fn();
    const pick = vi.fn(async () => {});
    const stop = listenMenuEvents({ navigate, pick }, listen);
    await Promise.resolve();
    handlers.get("menubar_switch_device")?.();
    handlers.get("menubar_about")?.();
    handlers.get("menubar_open_rpk")?.();
    handlers.get("menubar_open_abp")?.();
    expect(navigate.mock.calls).toEqual([["/device/switch"], ["/settings/about"]]);
    expect(pick.mock.calls).toEqual([[InstallKind.ThirdPartyApp], [InstallKind.ABP]]);
    expect(handlers.has("menubar_website_docs")).toBe(false);
    stop();
    expect(stops.sort()).toEqual([...handlers.keys()].sort());
  });
});
