import { useEffect, useState } from "react";
import { invoke } from "../bridge";

/** An account record as the core stores it; the page reads a few fields and passes the rest back unchanged. */
export type Account = { id: string | number; username: string; avatar?: string; [key: string]: unknown };

/** One provider's accounts in the core's store. */
export class AccountProviderClient {
  constructor(readonly name: string) {}

  list(): Promise<Account[]> {
    return invoke<Account[]>("account_get", { name: this.name });
  }

  add(account: Account): Promise<void> {
    return invoke<void>("account_add", { name: this.name, account });
  }

  remove(index: number): Promise<void> {
    return invoke<void>("account_remove", { name: this.name, index });
  }
}

type Listener = () => void;

/** The front end's one registry of account providers, kept in step with the core's list on refresh. */
export class AccountProviderStore {
  private readonly clients = new Map<string, AccountProviderClient>();
  private readonly listeners = new Set<Listener>();

  async refresh(): Promise<void> {
    const names = await invoke<string[]>("account_get_providers");
    for (const name of names) if (!this.clients.has(name)) this.clients.set(name, new AccountProviderClient(name));
    for (const name of [...this.clients.keys()]) if (!names.includes(name)) this.clients.delete(name);
    this.notify();
  }

  list(): AccountProviderClient[] {
    return [...this.clients.values()];
  }

  get(name: string): AccountProviderClient | undefined {
    return this.clients.get(name);
  }

  add(name: string, client: AccountProviderClient): void {
    this.clients.set(name, client);
    this.notify();
  }

  remove(name: string): void {
    this.clients.delete(name);
    this.notify();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const AccountProviders = new AccountProviderStore();

/** The client list, redrawn whenever the store changes. */
export function useAccountProviders(): AccountProviderClient[] {
  const [clients, setClients] = useState(() => AccountProviders.list());
  useEffect(() => AccountProviders.subscribe(() => setClients(AccountProviders.list())), []);
  return clients;
}

export const BANDBBS = "bandbbs";

/** Refreshes the store, then the first account of `provider`; none when the provider or its list is empty. */
export async function firstAccount(provider = BANDBBS): Promise<Account | null> {
  await AccountProviders.refresh();
  const client = AccountProviders.get(provider);
  if (!client) return null;
  const accounts = await client.list();
  return accounts[0] ?? null;
}
