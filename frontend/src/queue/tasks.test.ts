import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel } from "../bridge";
import { InstallKind } from "./queue";
import {
  downloadQueue,
  env,
  installQueue,
  makeDownloadTask,
  makeWatchFaceTask,
  modifyWatchfaceId,
  pickAndQueue,
  routeFile,
} from "./tasks";

type Call = { cmd: string; args: Record<string, unknown> };
const tick = () => new Promise((r) => setTimeout(r, 0));

let calls: Call[];
let handlers: Record<string, (args: Record<string, unknown>) => unknown>;
let frames: (() => void)[];
const original = { ...env };

beforeEach(() => {
  calls = [];
  frames = [];
  handlers = { app_get_config: () => ({ auto_install: true, disable_auto_clean: false }), frontend_log: () => null };
  env.invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = handlers[cmd];
    if (!h) throw new Error("no answer for " + cmd);
    return h(args);
  }) as typeof env.invoke;
  env.frame = (run) => frames.push(run);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  Object.assign(env, original);
  installQueue.clear();
  downloadQueue.clear();
  vi.restoreAllMocks();
});
const flushFrames = () => frames.splice(0).forEach((f) => f());
const names = () => calls.map((c) => c.cmd).filter((c) => c !== "frontend_log");

describe("install action", () => {
  it("applies progress per frame, ends only on progress 1 and drops a late frame", async () => {
    let channel!: Channel<{ progress: number }>;
    let answer!: () => void;
    handlers.miwear_install_watchface = (args) => {
      channel = args.onProgress as Channel<{ progress: number }>;
      return new Promise<void>((r) => (answer = () => r()));
    };
    installQueue.add(makeWatchFaceTask("/w/a.face", "a.face", "/w/a.face"));
    const run = installQueue.run();
    await tick();
    channel.onmessage({ progress: 0.25 });
    channel.onmessage({ progress: 0.5 });
    expect(installQueue.get("/w/a.face")?.payload.status).toBe("pending"); // nothing before the frame
    flushFrames();
    expect(installQueue.get("/w/a.face")?.payload).toEqual({ url: "/w/a.face", progress: 0.5, status: "running" });
    answer();
    await tick();
    expect(installQueue.status).toBe("running"); // the answer alone does not end it
    channel.onmessage({ progress: 1 });
    await tick();
    // The task succeeded before its last frame ran; that frame changes nothing.
    const ended = installQueue.items;
    flushFrames();
    expect(installQueue.items).toBe(ended);
    await run;
    expect(installQueue.items).toEqual([]);
    expect(calls.find((c) => c.cmd === "miwear_install_watchface")?.args.filePath).toBe("/w/a.face");
  });

  it("quick apps go with an empty package name and version 1; a refusal keeps its text", async () => {
    handlers["plugin:dialog|open"] = () => ["/q/one.rpk", "/q/one.rpk", "/q/two%20b.rpk"];
    handlers.miwear_install_third_app = () => Promise.reject(new Error("Transfer refused"));
    await pickAndQueue(InstallKind.ThirdPartyApp);
    expect(calls[0]?.args).toEqual({
      options: { multiple: true, directory: false, filters: [{ name: "QuickApp Packages", extensions: ["rpk"] }] },
    });
    expect(installQueue.items.map((t) => [t.id, t.name, t.type])).toEqual([
      ["/q/one.rpk", "one.rpk", InstallKind.ThirdPartyApp],
      ["/q/two%20b.rpk", "two b.rpk", InstallKind.ThirdPartyApp],
    ]);
    expect(installQueue.status).toBe("pending"); // local files never start it
    await installQueue.run();
    const sent = calls.find((c) => c.cmd === "miwear_install_third_app")!.args;
    expect(sent.packageName).toBe("");
    expect(sent.versionCode).toBe(1);
    expect(installQueue.items.map((t) => t.payload.progressDesc)).toEqual(["Transfer refused", "Transfer refused"]);
  });

  it("a watch face whose id is being changed is sent only after the change has ended", async () => {
    let finishEdit!: () => void;
    handlers.modify_watchface_id = () => new Promise<void>((r) => (finishEdit = () => r()));
    handlers.miwear_install_watchface = (args) => {
      (args.onProgress as Channel<{ progress: number }>).onmessage({ progress: 1 });
      return null;
    };
    installQueue.add(makeWatchFaceTask("/w/a.face", "a.face", "/w/a.face"));
    void modifyWatchfaceId("/w/a.face", "/w/a.face", "123456789");
    const run = installQueue.run();
    await tick();
    expect(names()).toEqual(["modify_watchface_id"]);
    finishEdit();
    await run;
    expect(names()).toEqual(["modify_watchface_id", "miwear_install_watchface", "app_get_config"]);
    expect(calls[0]?.args).toEqual({ originalPath: "/w/a.face", newId: "123456789" });
  });

  it("a cancelled dialog queues nothing", async () => {
    handlers["plugin:dialog|open"] = () => null;
    await pickAndQueue(InstallKind.WatchFace);
    expect(installQueue.items).toEqual([]);
  });
});

describe("routing a file", () => {
  it.each([
    ["watchface", InstallKind.WatchFace, 1, false],
    ["quickapp", InstallKind.ThirdPartyApp, 1, false],
    ["abp", InstallKind.ABP, 0, true],
    ["binary", null, 0, false],
    ["zip", null, 0, false],
  ])("type %s -> kind %s", async (type, kind, queued, installsPlugin) => {
    handlers.get_file_type = () => type;
    handlers["plugin:path|basename"] = () => "plug";
    handlers.plugsys_install_abp = () => null;
    expect(await routeFile("/x/file")).toBe(kind);
    await tick();
    expect(installQueue.items).toHaveLength(queued);
    expect(names().includes("plugsys_install_abp")).toBe(installsPlugin);
    if (installsPlugin) {
      expect(calls.find((c) => c.cmd === "plugin:path|basename")?.args).toEqual({ path: "/x/file", ext: ".abp" });
      expect(calls.find((c) => c.cmd === "plugsys_install_abp")?.args).toEqual({ name: "plug", path: "/x/file" });
    }
  });
});

describe("download task", () => {
  function withClient(result: unknown) {
    const seen: unknown[] = [];
    env.clients = () => ({
      get: (name: string) =>
        name === "official"
          ? {
              download: async (key: string, device: unknown, cb: Channel<unknown>) => {
                seen.push([key, device]);
                cb.onmessage({ progress: 0.3 });
                return result;
              },
            }
          : undefined,
    });
    return seen;
  }
  async function settle() {
    for (let i = 0; i < 20; i++) await tick();
  }

  it("queues the downloaded watch face and starts the install queue when auto_install is on", async () => {
    const seen = withClient("/dl/face.bin");
    handlers.get_file_type = () => "watchface";
    handlers.miwear_install_watchface = (args) => {
      (args.onProgress as Channel<{ progress: number }>).onmessage({ progress: 1 });
      return null;
    };
    downloadQueue.add(makeDownloadTask("res-1", "Face", "official", "o66", "desc"));
    await settle();
    expect(seen).toEqual([["res-1", "o66"]]);
    expect(names()).toContain("miwear_install_watchface");
    expect(downloadQueue.items).toEqual([]);
  });

  it("with auto_install off the installed task waits", async () => {
    withClient("/dl/app.rpk");
    handlers.app_get_config = () => ({ auto_install: false });
    handlers.get_file_type = () => "quickapp";
    downloadQueue.add(makeDownloadTask("res-2", "App", "official", "o66", "desc"));
    await settle();
    expect(installQueue.items.map((t) => [t.id, t.payload.status, t.payload.url])).toEqual([["res-2", "pending", "/dl/app.rpk"]]);
    expect(installQueue.status).toBe("pending");
  });

  it.each([
    ["an unknown provider", "nobody", "/dl/x", "watchface", "queue.fileMissing"],
    ["no path", "official", "", "watchface", "queue.fileMissing"],
    ["a firmware file", "official", "/dl/fw.zip", "zip", "download file failed"],
  ])("fails with %s", async (_, provider, path, type, text) => {
    withClient(path);
    handlers.get_file_type = () => type;
    downloadQueue.add(makeDownloadTask("res-3", "R", provider, "o66", "desc"));
    await settle();
    expect(downloadQueue.get("res-3")?.payload.status).toBe("error");
    expect(downloadQueue.get("res-3")?.payload.progressDesc).toBe(text);
    expect(installQueue.items).toEqual([]);
  });
});
