// The two task queues every file bound for the watch passes through. Memory only: empty at every start.
import type { ReactNode } from "react";

export enum InstallKind {
  WatchFace = 0,
  ThirdPartyApp = 1,
  Firmware = 2,
  ABP = 3,
}

export type TaskStatus = "pending" | "running" | "success" | "error";

export type TaskPayload = {
  url: string;
  progress: number;
  status: TaskStatus;
  progressDesc?: string;
};

export type QueueTask = {
  id: string;
  name: string;
  description: string;
  icon?: (() => ReactNode) | undefined;
  type?: InstallKind;
  payload: TaskPayload;
  action: (handle: TaskHandle) => Promise<void>;
};

export type TaskPatch = Partial<Omit<QueueTask, "id">>;

export type TaskHandle = {
  update: (patch: TaskPatch) => void;
  get: () => QueueTask | undefined;
};

export type QueueType = "download" | "install";
export type QueueStatus = "pending" | "running" | "stopping";

export type QueueDeps = {
  /** Reads the two settings the run's end depends on; a failure counts as the defaults. */
  readConfig: () => Promise<{ auto_install?: boolean; disable_auto_clean?: boolean } | null>;
  logError: (...values: unknown[]) => void;
};

/** What the end of a run does with the list. */
export type Cleaning = "clear" | "keep" | "reset";

export function cleaningFor(type: QueueType, failed: boolean, disableAutoClean: boolean): Cleaning {
  if (type === "download" && !failed) return "clear";
  if (disableAutoClean) return "reset";
  return failed ? "keep" : "clear";
}

/** Mean of the busy queues' progress, times 100; 0 when both are idle. */
export function overallPercent(queues: readonly { status: QueueStatus; progress: number }[]): number {
  const busy = queues.filter((q) => q.status !== "pending");
  if (busy.length === 0) return 0;
  return (busy.reduce((sum, q) => sum + q.progress, 0) / busy.length) * 100;
}

export function kindFromFileType(type: unknown): InstallKind | null {
  switch (type) {
    case "quickapp":
      return InstallKind.ThirdPartyApp;
    case "watchface":
      return InstallKind.WatchFace;
    case "abp":
      return InstallKind.ABP;
    default:
      return null;
  }
}

export function dialogFilter(kind: InstallKind): { name: string; extensions: string[] } {
  switch (kind) {
    case InstallKind.WatchFace:
      return { name: "WatchFace Files", extensions: ["bin", "face"] };
    case InstallKind.Firmware:
      return { name: "Firmware Files", extensions: ["bin", "zip"] };
    case InstallKind.ABP:
      return { name: "Tarvelin Plugin", extensions: ["abp"] };
    default:
      return { name: "QuickApp Packages", extensions: ["rpk"] };
  }
}

/** The last path component, percent-decoded when the path decodes. */
export function displayName(path: string): string {
  let decoded = path;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    decoded = path;
  }
  const parts = decoded.split(/[/\\]/);
  return parts[parts.length - 1] ?? decoded;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class TaskQueue {
  items: readonly QueueTask[] = [];
  status: QueueStatus = "pending";
  private readonly ids = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly type: QueueType,
    private readonly deps: QueueDeps,
  ) {}

  get progress(): number {
    if (this.items.length === 0) return 100;
    return this.items.reduce((sum, t) => sum + (t.payload?.progress ?? 0), 0) / this.items.length;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  snapshot = (): readonly QueueTask[] => this.items;

  has(id: string): boolean {
    return this.ids.has(id);
  }

  private changed(items: readonly QueueTask[] = [...this.items]): void {
    this.items = items;
    for (const listener of [...this.listeners]) listener();
  }

  add = (task: QueueTask): void => {
    if (this.ids.has(task.id)) return;
    this.ids.add(task.id);
    this.changed([...this.items, task]);
    if (this.type === "download" && this.status === "pending") void this.run();
  };

  remove = (id: string): void => {
    this.ids.delete(id);
    this.changed(this.items.filter((t) => t.id !== id));
  };

  clear = (): void => {
    this.ids.clear();
    this.status = "pending";
    this.changed([]);
  };

  stop = (): void => {
    if (this.status !== "running") return;
    this.status = "stopping";
    this.changed();
  };

  update = (id: string, patch: TaskPatch): void => {
    if (!this.ids.has(id)) return;
    this.changed(this.items.map((t) => (t.id === id ? { ...t, ...patch } : t)));
  };

  get = (id: string): QueueTask | undefined => this.items.find((t) => t.id === id);

  run = async (): Promise<void> => {
    if (this.status !== "pending") return;
    this.status = "running";
    let failed = false;
    this.changed();
    // By id: every update replaces a task's entry.
    const taken = new Set<string>();
    const pick = () =>
      this.items.find(
        (t) => (t.payload.status === "pending" || t.payload.status === "error") && !taken.has(t.id),
      );
    for (;;) {
      const task = pick();
      if (!task) {
        const config = await this.deps.readConfig().catch(() => null);
        if (pick()) continue;
        const cleaning = cleaningFor(this.type, failed, config?.disable_auto_clean === true);
        if (cleaning === "clear") {
          this.ids.clear();
          this.items = [];
        } else if (cleaning === "reset") {
          this.items = this.items.map((t) => ({ ...t, payload: { ...t.payload, status: "pending" } }));
        }
        this.status = "pending";
        this.changed();
        return;
      }
      // stop() may have run while the last action was awaited.
      if ((this.status as QueueStatus) === "stopping") {
        this.status = "pending";
        this.changed();
        return;
      }
      taken.add(task.id);
      const { url, progress } = task.payload;
      const handle: TaskHandle = {
        update: (patch) => this.update(task.id, patch),
        get: () => this.get(task.id),
      };
      try {
        await task.action(handle);
      } catch (error) {
        this.deps.logError("run task failed", error);
        failed = true;
        this.update(task.id, { payload: { status: "error", progress, url, progressDesc: errorMessage(error) } });
      }
    }
  };
}

