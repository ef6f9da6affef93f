import { Text } from "@fluentui/react-components";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge";
import { frontLog } from "../../frame/front-log";
import { useI18n } from "../../i18n";
import { type PluginListEntry, readInstalledList } from "./model";
import { PluginCard } from "./PluginCard";
import { VirtualRows } from "./VirtualRows";

type Props = { search: string; onSelect: (entry: PluginListEntry, local: boolean) => void };

/** The installed plug-ins whose names hold the search text, read again whenever that text changes. */
export function InstalledPluginList({ search, onSelect }: Props) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<PluginListEntry[]>([]);
  const latest = useRef(search);

  useEffect(() => {
    latest.current = search;
    readInstalledList(invoke, search).then(
      (list) => {
        // A late answer for an older search text is dropped.
        if (latest.current === search) setEntries(list);
      },
      (error) => frontLog.error("read installed plugins failed", error),
    );
  }, [search]);

  if (entries.length === 0) {
    return (
      <Text align="center" style={{ display: "block", marginTop: 20 }}>
        {t("plugin.noPluginsInstalled")}
      </Text>
    );
  }
  return (
    <VirtualRows
      testId="installed-list"
      count={entries.length}
      row={(i) => <PluginCard entry={entries[i]!} installed onClick={() => onSelect(entries[i]!, true)} />}
    />
  );
}
