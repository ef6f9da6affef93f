import { invoke } from "../../bridge";

/** The repository routes, in the order the choice lists them; the last is the configuration's default. */
export const CDN_TOKENS: readonly string[] = ["raw", "jsdelivr", "mirror"];

export const REDUCE_MOTION_KEY = "fkWebkit";

/** The users' chat group's invitation page; set at build time. */
export const CHAT_GROUP_URL: string = String(import.meta.env.VITE_CHAT_GROUP_URL ?? "https://tarvelin.invalid/chat");

/** Writes one setting at once; the answer is not awaited and a failure is not shown. */
export function writeConfig(key: string, value: unknown): void {
  invoke("app_write_config", { patch: { [key]: value } }).catch(() => {});
}
