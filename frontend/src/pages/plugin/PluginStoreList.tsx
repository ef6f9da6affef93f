import { Spinner, Text } from "@fluentui/react-components";
import { useEffect, useMemo, useState } from "react";
import useSWRInfinite from "swr/infinite";
import { frontLog } from "../../frame/front-log";
import { useI18n } from "../../i18n";
import { PluginStoreProviders } from "../../providers/pluginstore";
import { type PluginListEntry, STORE_PAGE_SIZE, parseStorePageKey, storeHasMore, storePageKey } from "./model";
import { PluginCard } from "./PluginCard";
import { VirtualRows } from "./VirtualRows";

export const STORE_PROVIDER_STORAGE_KEY = "pluginstore_provider";

function preferredIndex(names: readonly string[]): number {
  let wanted: string | null = null;
  try {
    wanted = window.localStorage.getItem(STORE_PROVIDER_STORAGE_KEY);
  } catch {
    wanted = null;
  }
  const found = wanted === null ? -1 : names.indexOf(wanted);
  return found < 0 ? 0 : found;
}

async function fetchStorePage(key: string): Promise<PluginListEntry[]> {
  const { provider, page, search, limit } = parseStorePageKey(key);
  const client = PluginStoreProviders.get(provider);
  if (!client) throw new Error("Provider not found");
  const items = await client.getPage<PluginListEntry[]>(page, limit, search);
  return Array.isArray(items) ? items : [];
}

// Pages once held are kept for the front end's life and never fetched again.
const PAGED_CACHE = {
  revalidateFirstPage: false,
  revalidateIfStale: false,
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  shouldRetryOnError: false,
};

/** The store's plug-ins, 20 a page, fetched as the list is scrolled towards its end. */
export function PluginStoreList({ search, onSelect }: { search: string; onSelect: (entry: PluginListEntry, local: boolean) => void }) {
  const { t } = useI18n();
  const snapshot = PluginStoreProviders.useProviders();
  const { providers, loading } = snapshot;
  const [hasMore, setHasMore] = useState(true);

  // Chosen while rendering, so no page is ever asked of a provider that is not the preferred one.
  const providerIndex = useMemo(
    () => (loading || providers.length === 0 ? 0 : preferredIndex(providers.map((p) => p.name))),
    [providers, loading],
  );
  useEffect(() => {
    if (!loading && providers.length > 0) frontLog.info("current provider set to: " + providers[providerIndex]!.name);
  }, [providers, loading, providerIndex]);

  const provider = loading || providers.length === 0 ? undefined : providers[providerIndex] ?? providers[0];
  const { data, size, setSize, isValidating } = useSWRInfinite<PluginListEntry[]>(
    (page) => (provider ? storePageKey(provider.name, page, search) : null),
    fetchStorePage,
    PAGED_CACHE,
  );

  useEffect(() => {
    setHasMore(true);
  }, [providerIndex, search]);
  useEffect(() => {
    if (data !== undefined) setHasMore(storeHasMore(data));
  }, [data]);

  if (loading) {
    return <Spinner size="tiny" label={t("plugin.loading")} style={{ padding: 20 }} />;
  }
  if (providers.length === 0) {
    return (
      <Text align="center" style={{ display: "block", marginTop: 20 }}>
        {t("plugin.noPluginsInstalled")}
      </Text>
    );
  }
  const items = (data ?? []).flat();
  return (
    <VirtualRows
      testId="store-list"
      count={items.length + 1}
      isLoaded={(i) => !(hasMore && i === items.length)}
      onMore={() => {
        if (!isValidating && size <= items.length / STORE_PAGE_SIZE) void setSize(size + 1);
      }}
      row={(i) =>
        i < items.length ? (
          <PluginCard entry={items[i]!} installed={false} onClick={() => onSelect(items[i]!, false)} />
        ) : hasMore ? (
          <Spinner size="tiny" style={{ height: "100%" }} data-testid="store-more" />
        ) : (
          <Text align="center" style={{ display: "block", padding: 16 }} data-testid="store-end">
            {t("plugin.storeEnd")}
          </Text>
        )
      }
    />
  );
}
