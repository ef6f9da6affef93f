import { invoke } from "../bridge";

export type LogLevel = "info" | "warn" | "error";

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}\n${value.stack ?? ""}`;
  if (typeof value !== "object" || value === null) {
    if (value === null) return "null";
    return String(value);
  }
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return "[Circular]";
  }
}

/** The one message "frontend_log" gets for a call with these values. */
export function logMessage(values: readonly unknown[]): string {
  return values.map(describe).join(" ");
}

function write(level: LogLevel, values: unknown[]): void {
  console[level](...values);
  // Fire and forget: the console already has it.
  invoke("frontend_log", { level, message: logMessage(values) }).catch(() => {});
}

/** Console output that also reaches the core's log. */
export const frontLog = {
  info: (...values: unknown[]) => write("info", values),
  warn: (...values: unknown[]) => write("warn", values),
  error: (...values: unknown[]) => write("error", values),
};
