import { invoke } from "../../bridge";
import { frontLog } from "../../frame/front-log";

/** Opens `url` in the system browser through the shell's opener; a refusal only reaches the log. */
export function openExternal(url: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error: unknown) => frontLog.error("opening", url, "failed:", error));
}
