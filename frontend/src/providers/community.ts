import { type Channel, invoke as bridgeInvoke } from "../bridge";
import { frontLog } from "../frame/front-log";
import { type Invoke, type ProviderClient, ProviderRegistry, refreshWith } from "./registry";

/** A community provider as the core offers it, reached by its name. */
export class CommunityProviderClient implements ProviderClient {
  constructor(
    readonly name: string,
    private readonly onRefreshed: () => void,
    private readonly invoke: Invoke = bridgeInvoke,
  ) {}

  refresh(): Promise<unknown> {
    return refreshWith(this.invoke, "commprov_refresh", this.name, this.onRefreshed);
  }
  getState<T = unknown>(): Promise<T> {
    return this.invoke("commprov_get_state", { name: this.name });
  }
  getPage<T = unknown>(page: number, limit: number, search: unknown): Promise<T> {
    return this.invoke("commprov_get_page", { name: this.name, page, limit, search });
  }
  getItem<T = unknown>(key: string): Promise<T> {
    frontLog.info("provider " + this.name + " try to getItem " + key);
    return this.invoke("commprov_get_item", { name: this.name, resname: key });
  }
  download<T = unknown>(key: string, device: unknown, progressCb: Channel<unknown>): Promise<T> {
    return this.invoke("commprov_download", { name: this.name, resname: key, device, progressCb });
  }
  getTotalItems<T = unknown>(filter: unknown): Promise<T> {
    return this.invoke("commprov_get_total_items", { name: this.name, filter });
  }
}

export function createCommunityProviders(invoke: Invoke = bridgeInvoke): ProviderRegistry<CommunityProviderClient> {
  return new ProviderRegistry({
    listCommand: "commprov_get_providers",
    invoke,
    makeClient: (name, onRefreshed) => new CommunityProviderClient(name, onRefreshed, invoke),
    onRefreshed: () => console.log("A provider has completed its refresh. Triggering UI update."),
  });
}

/** The front end's one registry of community providers. */
export const CommunityProviders = createCommunityProviders();
