import { fillPlaceholder } from "../i18n/texts";

const UNITS = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

/** A byte count or rate as text: 1536 -> "1.5 KB". */
export function formatBytes(value: number, decimals = 2): string {
  if (value === 0) return "0 Bytes";
  const raw = Math.floor(Math.log(value) / Math.log(1024));
  const k = Number.isFinite(raw) ? Math.min(8, Math.max(0, raw)) : 0;
  const digits = Math.max(0, decimals);
  return `${parseFloat((value / 1024 ** k).toFixed(digits))} ${UNITS[k]}`;
}

/** Time since `timestamp` (seconds since the epoch) in the largest whole unit, worded by `t`. */
export function elapsedSince(timestamp: number, t: (key: string) => string, now: number = Date.now()): string {
  const seconds = Math.floor((now - timestamp * 1000) / 1000);
  const worded = (key: string, n: number) => fillPlaceholder(t(key), "n", String(n));
  if (seconds < 60) return worded("elapsed.seconds", seconds);
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return worded("elapsed.minutes", minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return worded("elapsed.hours", hours);
  return worded("elapsed.days", Math.floor(hours / 24));
}
