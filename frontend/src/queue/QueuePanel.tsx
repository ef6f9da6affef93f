// The frame mounts this in its fixed place; the download and install queues fill it.
export function QueuePanel() {
  return null;
}
