import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  InstallKind,
  type QueueTask,
  TaskQueue,
  cleaningFor,
  dialogFilter,
  displayName,
  kindFromFileType,
  overallPercent,
} from "./queue";

describe("cleaning at the end of a run", () => {
  it.each([
    ["download", false, false, "clear"],
    ["download", false, true, "clear"],
    ["download", true, false, "keep"],
    ["download", true, true, "reset"],
    ["install", false, false, "clear"],
    ["install", false, true, "reset"],
    ["install", true, false, "keep"],
    ["install", true, true, "reset"],
  ] as const)("%s queue, failed %s, disable_auto_clean %s -> %s", (type, failed, off, want) => {
    expect(cleaningFor(type, failed, off)).toBe(want);
  });
});

describe("overall percentage", () => {
  it.each([
    ["both idle, one empty", [{ status: "pending", progress: 100 }, { status: "pending", progress: 0.3 }], 0],
    ["only the install queue busy", [{ status: "pending", progress: 100 }, { status: "running", progress: 0.5 }], 50],
    ["both busy", [{ status: "running", progress: 0.2 }, { status: "stopping", progress: 0.6 }], 40],
    ["a busy empty queue", [{ status: "running", progress: 100 }, { status: "pending", progress: 0 }], 10000],
  ] as const)("%s", (_, queues, want) => {
    expect(overallPercent(queues)).toBeCloseTo(want);
  });
});

describe("file types, filters and names", () => {
  it.each([
    ["quickapp", InstallKind.ThirdPartyApp],
    ["watchface", InstallKind.WatchFace],
    ["abp", InstallKind.ABP],
    ["zip", null],
    ["binary", null],
    ["text", null],
    ["null", null],
    [null, null],
    ["firmware", null],
  ])("%s -> %s", (type, kind) => {
    expect(kindFromFileType(type)).toBe(kind);
  });

  it.each([
    [InstallKind.WatchFace, "WatchFace Files", ["bin", "face"]],
    [InstallKind.Firmware, "Firmware Files", ["bin", "zip"]],
    [InstallKind.ABP, "Tarvelin Plugin", ["abp"]],
    [InstallKind.ThirdPartyApp, "QuickApp Packages", ["rpk"]],
  ])("filter of kind %s", (kind, name, extensions) => {
    expect(dialogFilter(kind)).toEqual({ name, extensions });
  });

  it.each([
    ["/home/u/faces/Blue%20Sky.face", "Blue Sky.face"],
    ["C:\\faces\\a.bin", "a.bin"],
    ["/tmp/100%.bin", "100%.bin"],
    ["plain.rpk", "plain.rpk"],
  ])("display name of %s", (path, name) => {
    expect(displayName(path)).toBe(name);
  });
});

type Config = { auto_install?: boolean; disable_auto_clean?: boolean };

function rig(type: "download" | "install", config: Config = {}) {
  const errors: unknown[][] = [];
  const queue = new TaskQueue(type, {
    readConfig: async () => config,
    logError: (...v) => errors.push(v),
  });
  const order: string[] = [];
  const gates = new Map<string, () => void>();
  const task = (id: string, behaviour: "ok" | "fail" | "gate" | "throwText" = "ok"): QueueTask => ({
    id,
    name: id,
    description: "",
    payload: { url: "/f/" + id, progress: 0, status: "pending" },
    action: async (h) => {
      order.push(id);
      if (behaviour === "gate") await new Promise<void>((r) => gates.set(id, r));
      if (behaviour === "fail") throw new Error("refused " + id);
      if (behaviour === "throwText") throw "plain text";
      h.update({ payload: { url: "/f/" + id, progress: 1, status: "success" } });
    },
  });
  const statuses = () => queue.items.map((t) => `${t.id}:${t.payload.status}`);
  const tick = () => new Promise((r) => setTimeout(r, 0));
  return { queue, task, order, gates, statuses, errors, tick };
}

describe("the run loop", () => {
  beforeEach(() => vi.useRealTimers());
  afterEach(() => vi.restoreAllMocks());

  it("ignores a second task with an id already present and replaces the list on every change", () => {
    const { queue, task } = rig("install");
    const seen: unknown[] = [];
    queue.subscribe(() => seen.push(queue.items));
    queue.add(task("a"));
    queue.add(task("a"));
    expect(queue.items).toHaveLength(1);
    expect(seen).toHaveLength(1);
    const before = queue.items;
    queue.update("a", { name: "renamed" });
    expect(queue.items).not.toBe(before);
    expect(queue.items[0]?.name).toBe("renamed");
  });

  it("runs every waiting task in order and empties the install queue when all succeeded", async () => {
    const { queue, task, order } = rig("install");
    queue.add(task("a"));
    queue.add(task("b"));
    await queue.run();
    expect(order).toEqual(["a", "b"]);
    expect(queue.items).toEqual([]);
    expect(queue.status).toBe("pending");
    queue.add(task("a")); // the id is free again after cleaning
    expect(queue.items).toHaveLength(1);
  });

  it("keeps a failed task's error and progress, and a second run retries only it", async () => {
    const { queue, task, order, statuses, errors } = rig("install");
    let fail = true;
    const flaky = task("b");
    flaky.action = async (h) => {
      order.push("b");
      h.update({ payload: { url: "/f/b", progress: 0.4, status: "running" } });
      if (fail) throw new Error("Transfer refused");
      h.update({ payload: { url: "/f/b", progress: 1, status: "success" } });
    };
    queue.add(task("a"));
    queue.add(flaky);
    await queue.run();
    expect(statuses()).toEqual(["a:success", "b:error"]);
    // Progress and url as they were when its turn came, not the 0.4 it reached.
    expect(queue.get("b")?.payload).toEqual({ status: "error", progress: 0, url: "/f/b", progressDesc: "Transfer refused" });
    expect(errors[0]?.[0]).toBe("run task failed");
    fail = false;
    await queue.run();
    expect(order).toEqual(["a", "b", "b"]);
    expect(queue.items).toEqual([]);
  });

  it("a thrown non-error becomes its text", async () => {
    const { queue, task } = rig("install");
    queue.add(task("a", "throwText"));
    await queue.run();
    expect(queue.get("a")?.payload.progressDesc).toBe("plain text");
  });

  it("with disable_auto_clean every task waits again after the run", async () => {
    const { queue, task, statuses } = rig("install", { disable_auto_clean: true });
    queue.add(task("a"));
    queue.add(task("b", "fail"));
    await queue.run();
    expect(statuses()).toEqual(["a:pending", "b:pending"]);
  });

  it("stop lets the running task finish, starts no further task and cleans nothing", async () => {
    const { queue, task, order, gates, statuses, tick } = rig("install");
    queue.add(task("a", "gate"));
    queue.add(task("b"));
    const run = queue.run();
    await tick();
    queue.stop();
    expect(queue.status).toBe("stopping");
    gates.get("a")!();
    await run;
    expect(order).toEqual(["a"]);
    expect(statuses()).toEqual(["a:success", "b:pending"]);
    expect(queue.status).toBe("pending");
  });

  it("takes tasks added during the run and skips a waiting task removed before its turn", async () => {
    const { queue, task, order, gates, tick } = rig("install");
    queue.add(task("a", "gate"));
    queue.add(task("b"));
    const run = queue.run();
    await tick();
    queue.remove("b");
    queue.add(task("c"));
    gates.get("a")!();
    await run;
    expect(order).toEqual(["a", "c"]);
  });

  it("a second run never starts while one is under way", async () => {
    const { queue, task, order, gates, tick } = rig("install");
    queue.add(task("a", "gate"));
    const first = queue.run();
    await tick();
    await queue.run();
    gates.get("a")!();
    await first;
    expect(order).toEqual(["a"]);
  });

  it("the download queue starts itself and keeps its list after a failure", async () => {
    const { queue, task, order, tick, statuses } = rig("download", { disable_auto_clean: false });
    queue.add(task("a", "fail"));
    for (let i = 0; i < 5; i++) await tick();
    expect(order).toEqual(["a"]);
    expect(statuses()).toEqual(["a:error"]);
    expect(queue.status).toBe("pending");
  });

  it("progress is the mean over all tasks, 100 when empty", () => {
    const { queue, task } = rig("install");
    expect(queue.progress).toBe(100);
    queue.add(task("a"));
    queue.add(task("b"));
    queue.update("a", { payload: { url: "", progress: 1, status: "success" } });
    expect(queue.progress).toBe(0.5);
  });
});
