import { useSyncExternalStore } from "react";
import type { TaskQueue } from "./queue";
import { downloadQueue, installQueue } from "./tasks";

export type QueueView = Pick<TaskQueue, "items" | "add" | "remove" | "clear" | "status" | "progress" | "stop"> & {
  start: () => Promise<void>;
};

function useQueue(queue: TaskQueue): QueueView {
  // Every change replaces the list, so the list is the snapshot.
  const items = useSyncExternalStore(queue.subscribe, queue.snapshot);
  return {
    items,
    add: queue.add,
    remove: queue.remove,
    clear: queue.clear,
    status: queue.status,
    progress: queue.progress,
    start: queue.run,
    stop: queue.stop,
  };
}

export const useDownloadQueue = () => useQueue(downloadQueue);
export const useInstallQueue = () => useQueue(installQueue);
