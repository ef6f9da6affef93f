import { Button, Input, Tab, TabList, makeStyles, tokens } from "@fluentui/react-components";
import { AddSquareRegular, SearchRegular } from "@fluentui/react-icons";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState } from "react";
import { BasePage } from "../../components/basePage";
import { useAnimatedRouter } from "../../frame/animated-router";
import { frontLog } from "../../frame/front-log";
import { useIsNarrow } from "../../frame/useIsNarrow";
import { useI18n } from "../../i18n";
import { InstallKind } from "../../queue/queue";
import { pickAndQueue } from "../../queue/tasks";
import { InstalledPluginList } from "./InstalledPluginList";
import { type PluginListEntry, detailUrl, tabFromHash } from "./model";
import { PluginInfo } from "./PluginDetail";
import { PluginStoreList } from "./PluginStoreList";
import { RestartNotice } from "./RestartNotice";

const useStyles = makeStyles({
  row: { display: "flex", flexDirection: "row", height: "100%", minHeight: 0 },
  main: { flexGrow: 1, minWidth: 0, height: "100%", minHeight: 0 },
  body: { display: "flex", flexDirection: "column", flex: "1 1 0", minHeight: 0 },
  bar: {
    position: "sticky",
    top: 0,
    zIndex: 10,
    display: "flex",
    alignItems: "center",
    backdropFilter: "blur(10px)",
    backgroundColor: "var(--cardbackground)",
    border: "1px solid rgba(0,0,0,.07451)",
    padding: "4px",
    borderRadius: "10px",
  },
  spacer: { flexGrow: 1 },
  import: { color: tokens.colorBrandForeground1, whiteSpace: "nowrap" },
  panel: {
    backgroundColor: "var(--cardbackground)",
    borderRadius: "var(--border-radius)",
    marginLeft: "10px",
    marginRight: "-16px",
    marginBottom: "-16px",
    padding: "0 10px",
    overflowY: "auto",
    overflowX: "hidden",
    flexShrink: 0,
  },
});

function currentHash(): string {
  return typeof window === "undefined" ? "" : window.location.hash;
}

export default function PluginPage() {
  const { t } = useI18n();
  const styles = useStyles();
  const router = useAnimatedRouter();
  const narrow = useIsNarrow();
  const [tab, setTab] = useState(() => tabFromHash(currentHash()));
  const [search, setSearch] = useState("");
  const [typed, setTyped] = useState("");
  const composing = useRef(false);
  const [selected, setSelected] = useState<PluginListEntry | null>(null);
  const [selectedLocal, setSelectedLocal] = useState(false);

  const selectPlugin = useCallback(
    (entry: PluginListEntry | null, local: boolean = selectedLocal) => {
      if (narrow && entry) {
        void router.push(detailUrl(entry, local)).catch((error) => frontLog.error("open plugin detail failed", error));
        setSelected(null);
        return;
      }
      setSelected(entry);
      setSelectedLocal(local);
    },
    [narrow, router, selectedLocal],
  );

  // On mount and whenever the window crosses the narrow width; an open panel becomes the detail route.
  useEffect(() => {
    if (narrow) selectPlugin(selected);
    setTab(tabFromHash(currentHash()));
    // Only the width change matters here, not each new selection.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [narrow]);

  const chooseTab = (name: string) => {
    setTab(name);
    window.history.replaceState(window.history.state, "", `${window.location.pathname}${window.location.search}#${name}`);
  };

  const searchBox = (
    <Input
      contentBefore={<SearchRegular />}
      placeholder={t("plugin.searchPlaceholder")}
      value={typed}
      onChange={(_, data) => {
        setTyped(data.value);
        if (!composing.current) setSearch(data.value);
      }}
      onCompositionStart={() => {
        composing.current = true;
      }}
      onCompositionEnd={(e) => {
        composing.current = false;
        setSearch(e.currentTarget.value);
      }}
    />
  );

  return (
    <div className={styles.row}>
      <BasePage title={t("nav.plugin")} action={searchBox} className={styles.main}>
        <div className={styles.body}>
          <div className={styles.bar}>
            <TabList size="small" selectedValue={tab} onTabSelect={(_, data) => chooseTab(String(data.value))}>
              <Tab value="installed">{t("plugin.tabs.installed")}</Tab>
              <Tab value="market">{t("plugin.tabs.market")}</Tab>
            </TabList>
            <span className={styles.spacer} />
            <Button
              appearance="transparent"
              icon={<AddSquareRegular />}
              className={styles.import}
              onClick={() => void pickAndQueue(InstallKind.ABP).catch((error) => frontLog.error("import plugin failed", error))}
            >
              {t("plugin.import")}
            </Button>
            <RestartNotice />
          </div>
          {tab === "market" ? <PluginStoreList search={search} onSelect={selectPlugin} /> : null}
          {tab === "installed" ? <InstalledPluginList search={search} onSelect={selectPlugin} /> : null}
        </div>
      </BasePage>
      <AnimatePresence initial={false}>
        {selected ? (
          <motion.aside
            key="panel"
            className={styles.panel}
            data-testid="plugin-panel"
            initial={{ width: 0, opacity: 0 }}
            animate={{ width: "45%", opacity: 1 }}
            exit={{ width: 0, opacity: 0 }}
            transition={{ duration: 0.25 }}
          >
            <PluginInfo plugin={selected} local={selectedLocal} onExit={() => selectPlugin(null)} />
          </motion.aside>
        ) : null}
      </AnimatePresence>
    </div>
  );
}
