// Task makers and the ways files reach the queues: the file dialog, drops, "open_file" and downloads.
import { Channel, invoke as bridgeInvoke, listen } from "../bridge";
import { frontLog } from "../frame/front-log";
import { CommunityProviders } from "../providers/community";
import { PluginStoreProviders } from "../providers/pluginstore";
import { type QueueTask, type TaskHandle, InstallKind, TaskQueue, dialogFilter, displayName, kindFromFileType } from "./queue";
import { kindIcon } from "./icons";

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type AppConfig = { auto_install?: boolean; disable_auto_clean?: boolean };

/** What the queue code reaches outside itself; tests put their own in. */
export type QueueEnv = {
  invoke: Invoke;
  frame: (run: () => void) => void;
  clients: (device: string) => { get(name: string): { download(key: string, device: unknown, cb: Channel<unknown>): Promise<unknown> } | undefined };
};

export const env: QueueEnv = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  frame: (run) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : setTimeout(run, 0)),
  clients: (device) => (device === "abp" ? PluginStoreProviders : CommunityProviders),
};

const readConfig = () => env.invoke<AppConfig>("app_get_config");

export const downloadQueue = new TaskQueue("download", { readConfig, logError: frontLog.error });
export const installQueue = new TaskQueue("install", { readConfig, logError: frontLog.error });

export function queueInstall(task: QueueTask): void {
  installQueue.add(task);
}
export function queueDownload(task: QueueTask): void {
  downloadQueue.add(task);
}

const INSTALL_COMMAND: Record<number, string> = {
  [InstallKind.WatchFace]: "miwear_install_watchface",
  [InstallKind.ThirdPartyApp]: "miwear_install_third_app",
  [InstallKind.Firmware]: "miwear_install_firmware",
};

// Watch-face id edits still under way, by task id: the task's file is sent only after its edit has ended.
const pendingEdits = new Map<string, Promise<unknown>>();

/** Rewrites the id inside a waiting watch face's file; the task waits for it before it is sent. */
export function modifyWatchfaceId(taskId: string, originalPath: string, newId: string): Promise<void> {
  const edit = env
    .invoke("modify_watchface_id", { originalPath, newId })
    .catch((error) => frontLog.error("modify watchface id failed", error))
    .finally(() => {
      if (pendingEdits.get(taskId) === edit) pendingEdits.delete(taskId);
    });
  pendingEdits.set(taskId, edit);
  return edit.then(() => undefined);
}

export async function runInstall(handle: TaskHandle, kind: InstallKind, path: string): Promise<void> {
  const taskId = handle.get()?.id;
  if (taskId !== undefined) await pendingEdits.get(taskId);
  let ended = false;
  let complete!: () => void;
  const completed = new Promise<void>((resolve) => (complete = resolve));
  const onProgress = new Channel<{ progress?: number }>((report) => {
    const progress = Number(report?.progress ?? 0);
    if (progress === 1) complete();
    env.frame(() => {
      if (!ended) handle.update({ payload: { url: path, progress, status: "running" } });
    });
  });
  const args: Record<string, unknown> = { filePath: path, onProgress };
  if (kind === InstallKind.ThirdPartyApp) Object.assign(args, { packageName: "", versionCode: 1 });
  const command = INSTALL_COMMAND[kind];
  if (!command) throw new Error(`no install command for kind ${kind}`);
  try {
    await env.invoke(command, args);
    await completed;
  } finally {
    ended = true;
    onProgress.onmessage = () => {};
  }
  handle.update({ payload: { url: path, progress: 1, status: "success" } });
}

function installTask(kind: InstallKind, id: string, name: string, path: string, description: string): QueueTask {
  return {
    id,
    name,
    description,
    icon: kindIcon(kind),
    type: kind,
    payload: { url: path, progress: 0, status: "pending" },
    action: (handle) => runInstall(handle, kind, path),
  };
}

export const makeWatchFaceTask = (id: string, name: string, path: string) =>
  installTask(InstallKind.WatchFace, id, name, path, "installTask.watchface.description");
export const makeQuickAppTask = (id: string, name: string, path: string) =>
  installTask(InstallKind.ThirdPartyApp, id, name, path, "installTask.thirdPartyApp.description");
export const makeFirmwareTask = (id: string, name: string, path: string) =>
  installTask(InstallKind.Firmware, id, name, path, "installTask.firmware.description");

const MAKERS: Partial<Record<InstallKind, typeof makeWatchFaceTask>> = {
  [InstallKind.WatchFace]: makeWatchFaceTask,
  [InstallKind.ThirdPartyApp]: makeQuickAppTask,
  [InstallKind.Firmware]: makeFirmwareTask,
};

export async function installPluginPackage(path: string): Promise<void> {
  const name = await env.invoke<string>("plugin:path|basename", { path, ext: ".abp" });
  await env.invoke("plugsys_install_abp", { name, path });
}

/** Queues one local file of a known kind (a plug-in package is installed at once instead). */
function handleLocalFile(kind: InstallKind, path: string): void {
  if (kind === InstallKind.ABP) {
    installPluginPackage(path).catch((error) => frontLog.error("install plugin package failed", error));
    return;
  }
  const make = MAKERS[kind];
  if (make) queueInstall(make(path, displayName(path), path));
}

export async function pickAndQueue(kind: InstallKind): Promise<void> {
  const chosen = await env.invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: true, directory: false, filters: [dialogFilter(kind)] },
  });
  if (chosen === null || chosen === undefined) return;
  for (const path of Array.isArray(chosen) ? chosen : [chosen]) handleLocalFile(kind, path);
}

/** Routes one file by its detected type; the kind it was taken as, or null when it is none of ours. */
export async function routeFile(path: string): Promise<InstallKind | null> {
  const kind = kindFromFileType(await env.invoke<string>("get_file_type", { path }));
  if (kind !== null) handleLocalFile(kind, path);
  return kind;
}

/**
 * Files opened with the application: routed by the type the event names. `refused` hears of a file that is
 * none of ours, so it is not dropped without a word.
 */
export function listenOpenFile(refused: (path: string) => void): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  listen<{ path?: string; file_type?: string }>("open_file", ({ payload }) => {
    try {
      const path = String(payload?.path ?? "");
      const kind = kindFromFileType(payload?.file_type);
      if (kind === null) refused(path);
      else handleLocalFile(kind, path);
    } catch (error) {
      frontLog.error("open file failed", error);
    }
  })
    .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
    .catch((error) => frontLog.error("open file listener failed", error));
  return () => {
    stopped = true;
    stop?.();
  };
}

async function downloadResource(handle: TaskHandle, providerName: string, device: string): Promise<string> {
  let ended = false;
  const progressCb = new Channel<unknown>((report) => {
    const progress = Number((report as { progress?: number } | null)?.progress ?? 0);
    env.frame(() => {
      if (!ended) handle.update({ payload: { url: "", progress, status: "running" } });
    });
  });
  const id = handle.get()?.id ?? "";
  const client = env.clients(device).get(providerName);
  try {
    if (!client) throw new Error("queue.fileMissing");
    const path = await client.download(id, device, progressCb);
    if (typeof path !== "string" || path === "") throw new Error("queue.fileMissing");
    ended = true;
    handle.update({ payload: { url: path, progress: 0, status: "running" } });
    return path;
  } finally {
    ended = true;
    progressCb.onmessage = () => {};
  }
}

export function makeDownloadTask(
  id: string,
  name: string,
  providerName: string,
  device: string,
  description: string,
  icon?: QueueTask["icon"],
): QueueTask {
  return {
    id,
    name,
    description,
    icon,
    payload: { url: "", progress: 0, status: "pending" },
    action: async (handle) => {
      await downloadResource(handle, providerName, device);
      const path = handle.get()?.payload.url ?? "";
      const kind = path ? kindFromFileType(await env.invoke<string>("get_file_type", { path })) : null;
      frontLog.info("online resource downloaded. filePath=" + path + " resType=" + (kind === null ? "null" : kind));
      if (kind === null || !path) throw new Error("download file failed");
      if (kind === InstallKind.ABP) {
        await installPluginPackage(path);
        return;
      }
      queueInstall({
        id,
        name,
        type: kind,
        description,
        icon,
        payload: { url: path, progress: 0, status: "pending" },
        action: (h) => runInstall(h, kind, path),
      });
      const config = await readConfig().catch(() => null);
      if ((config?.auto_install ?? true) && installQueue.status === "pending") void installQueue.run();
    },
  };
}
