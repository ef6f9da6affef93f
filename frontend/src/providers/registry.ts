import { useEffect, useSyncExternalStore } from "react";

export type ProviderError = { e: unknown; name?: string };

export type RegistrySnapshot<C> = {
  providers: readonly C[];
  loading: boolean;
  errors: readonly ProviderError[];
  lastUpdated: number;
};

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** What every provider client has: its name and a refresh that reports completion to its registry. */
export interface ProviderClient {
  readonly name: string;
  refresh(): Promise<unknown>;
}

type Options<C> = {
  listCommand: string;
  makeClient: (name: string, onRefreshed: () => void) => C;
  invoke: Invoke;
  now?: () => number;
  onRefreshed?: () => void;
};

/**
 * One client per provider name the core lists, in first-seen order, and a snapshot that is replaced (never
 * changed in place) whenever its content changes; listeners hear of each new snapshot.
 */
export class ProviderRegistry<C extends ProviderClient> {
  private readonly clients = new Map<string, C>();
  private readonly listeners = new Set<() => void>();
  private snapshot: RegistrySnapshot<C> = { providers: [], loading: false, errors: [], lastUpdated: 0 };

  constructor(private readonly options: Options<C>) {}

  getSnapshot = (): RegistrySnapshot<C> => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get(name: string): C | undefined {
    return this.clients.get(name);
  }

  private publish(change: Partial<RegistrySnapshot<C>>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** The completion notification every client calls after its refresh, failed or not. */
  private refreshed = (): void => {
    this.options.onRefreshed?.();
    this.publish({ lastUpdated: (this.options.now ?? Date.now)() });
  };

  async refreshProviderList(): Promise<void> {
    const names = await this.options.invoke<string[]>(this.options.listCommand);
    const listed = new Set(names);
    let changed = false;
    for (const name of names) {
      if (!this.clients.has(name)) {
        this.clients.set(name, this.options.makeClient(name, this.refreshed));
        changed = true;
      }
    }
    for (const name of [...this.clients.keys()]) {
      if (!listed.has(name)) {
        this.clients.delete(name);
        changed = true;
      }
    }
    if (changed) this.publish({ providers: [...this.clients.values()] });
  }

  /** Refreshes every provider in turn; a failure is noted and the next provider still runs. */
  async refreshAll(): Promise<void> {
    if (this.clients.size === 0) {
      this.publish({ loading: false });
      return;
    }
    if (!this.snapshot.loading) this.publish({ loading: true });
    for (const client of [...this.clients.values()]) {
      try {
        await client.refresh();
      } catch (e) {
        this.publish({ errors: [...this.snapshot.errors, { e, name: client.name }] });
      }
    }
    this.publish({ loading: false });
  }

  /** Reads the provider list again and refreshes every provider, unless a listing is already running. */
  async listAsync(): Promise<void> {
    if (this.snapshot.loading) return;
    this.publish({ loading: true, errors: [] });
    try {
      await this.refreshProviderList();
      await this.refreshAll();
    } catch (e) {
      console.error("Error in listAsync process:", e);
      this.publish({ loading: false, errors: [...this.snapshot.errors, { e }] });
    }
  }

  /** For a view: lists once when it mounts, then redraws it on every new snapshot. */
  useProviders = (): RegistrySnapshot<C> => {
    useEffect(() => {
      void this.listAsync();
    }, []);
    return useSyncExternalStore(this.subscribe, this.getSnapshot);
  };
}

/** Sends `cmd`; on failure logs the refresh error. The registry hears of completion either way. */
export async function refreshWith(
  invoke: Invoke,
  cmd: string,
  name: string,
  onRefreshed: () => void,
): Promise<unknown> {
  try {
    const answer = await invoke(cmd, { name });
    onRefreshed();
    return answer;
  } catch (error) {
    console.error("Failed to refresh provider " + name + ":", error);
    onRefreshed();
    throw error;
  }
}
