import { invoke } from "../bridge";
import { frontLog } from "../frame/front-log";
import { MI_ACCOUNT_SAVE_KEY, MI_ACCOUNT_USER_KEY, clearPassword, storePassword } from "./keyring";

const TWO_FACTOR_MARK = "2-f-a=";

/** The address after the first two-factor mark of a login error (up to a second one), or null without one. */
export function twoFactorAddress(error: string): string | null {
  const parts = error.split(TWO_FACTOR_MARK);
  return parts.length < 2 ? null : (parts[1] ?? "");
}

type DeviceEntry = { name?: string; detail?: { mac?: string; encrypt_key?: string } };
type DeviceList = { result?: { list?: DeviceEntry[] } };

export type LoginResult =
  | { kind: "empty" }
  | { kind: "twoFactor"; address: string }
  | { kind: "failed"; message: string }
  | { kind: "synced" };

export type LoginInput = { username: string; password: string; remember: boolean; ua: string };

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Keyring failures must not stop the login; they reach the log only.
function applyRemember({ username, password, remember }: LoginInput): void {
  const storage = window.localStorage;
  const previous = storage.getItem(MI_ACCOUNT_USER_KEY);
  if (remember) {
    storage.setItem(MI_ACCOUNT_SAVE_KEY, "true");
    storage.setItem(MI_ACCOUNT_USER_KEY, username);
    if (previous !== null && previous !== username) clearPassword(previous).catch(() => {});
    storePassword(username, password).catch((e: unknown) => frontLog.warn("saving the password failed:", e));
  } else {
    storage.removeItem(MI_ACCOUNT_SAVE_KEY);
    storage.removeItem(MI_ACCOUNT_USER_KEY);
    for (const name of new Set([previous, username])) if (name) clearPassword(name).catch(() => {});
  }
}

/**
 * Signs in to the maker's account and adds every device of its list that has a key. The token stays in this
 * function; the device additions are sent together and their answers ignored.
 */
export async function loginAndSync(input: LoginInput): Promise<LoginResult> {
  if (input.username === "" || input.password === "") return { kind: "empty" };
  applyRemember(input);
  let token: unknown;
  try {
    token = await invoke<unknown>("get_login_mi_account", {
      username: input.username,
      password: input.password,
      ua: input.ua,
    });
  } catch (error) {
    const text = errorText(error);
    const address = twoFactorAddress(text);
    if (address !== null) return { kind: "twoFactor", address };
    frontLog.error("get_login_mi_account fail!", text);
    return { kind: "failed", message: text };
  }
  let devices: DeviceList;
  try {
    devices = await invoke<DeviceList>("get_mi_device_list", { token, ua: input.ua } as Record<string, unknown>);
  } catch (error) {
    frontLog.error("get_mi_device_list fail!");
    return { kind: "failed", message: errorText(error) };
  }
  for (const entry of devices?.result?.list ?? []) {
    const key = entry.detail?.encrypt_key ?? "";
    if (key === "") continue;
    invoke("add_new_device", { name: entry.name ?? "", addr: entry.detail?.mac ?? "", authkey: key }).catch(() => {});
  }
  return { kind: "synced" };
}
