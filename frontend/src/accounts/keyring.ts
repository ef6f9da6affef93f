import { invoke } from "../bridge";

// The remembered password lives in the desktop keyring, reached through the core; never in browser storage.
export const MI_ACCOUNT_USER_KEY = "mi_acc_usr";
export const MI_ACCOUNT_SAVE_KEY = "mi_acc_save";

export function storePassword(account: string, password: string): Promise<void> {
  return invoke<void>("keyring_store_password", { account, password });
}

/** The stored password, or null when there is none. */
export function lookupPassword(account: string): Promise<string | null> {
  return invoke<string | null>("keyring_lookup_password", { account });
}

export function clearPassword(account: string): Promise<void> {
  return invoke<void>("keyring_clear_password", { account });
}
