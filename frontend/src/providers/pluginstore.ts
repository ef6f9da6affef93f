import { type Channel, invoke as bridgeInvoke } from "../bridge";
import { type Invoke, type ProviderClient, ProviderRegistry, refreshWith } from "./registry";

/** A plug-in store provider as the core offers it, reached by its name. */
export class PluginStoreProviderClient implements ProviderClient {
  constructor(
    readonly name: string,
    private readonly onRefreshed: () => void,
    private readonly invoke: Invoke = bridgeInvoke,
  ) {}

  refresh(): Promise<unknown> {
    return refreshWith(this.invoke, "plugstore_refresh", this.name, this.onRefreshed);
  }
  getState<T = unknown>(): Promise<T> {
    return this.invoke("plugstore_get_state", { name: this.name });
  }
  getPage<T = unknown>(page: number, limit: number, filter: unknown): Promise<T> {
    return this.invoke("plugstore_get_page", { name: this.name, page, limit, filter });
  }
  getItem<T = unknown>(key: string): Promise<T> {
    return this.invoke("plugstore_get_item", { name: this.name, plugin: key });
  }
  // The store's downloads are not tied to a device; the argument keeps the two clients alike.
  download<T = unknown>(key: string, _device: unknown, progressCb: Channel<unknown>): Promise<T> {
    return this.invoke("plugstore_download", { name: this.name, plugin: key, progressCb });
  }
  getTotalItems<T = unknown>(filter: unknown): Promise<T> {
    return this.invoke("plugstore_get_total_items", { name: this.name, filter });
  }
}

export function createPluginStoreProviders(invoke: Invoke = bridgeInvoke): ProviderRegistry<PluginStoreProviderClient> {
  return new ProviderRegistry({
    listCommand: "plugstore_get_providers",
    invoke,
    makeClient: (name, onRefreshed) => new PluginStoreProviderClient(name, onRefreshed, invoke),
  });
}

/** The front end's one registry of plug-in store providers. */
export const PluginStoreProviders = createPluginStoreProviders();
