import {
  Button,
  Link,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  Tab,
  TabList,
  Text,
  makeStyles,
  shorthands,
  tokens,
} from "@fluentui/react-components";
import {
  AddSquareRegular,
  DeleteRegular,
  DismissRegular,
  GlobeRegular,
  InfoRegular,
  MaximizeRegular,
  NumberSymbolRegular,
  OpenRegular,
  PersonRegular,
  ShieldRegular,
} from "@fluentui/react-icons";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge";
import { AppleButtonWapper } from "../../components/appleButtonWapper";
import { BasePage } from "../../components/basePage";
import { SettingsGroup } from "../../components/settingsGroup";
import { useAnimatedRouter } from "../../frame/animated-router";
import { frontLog } from "../../frame/front-log";
import { useI18n } from "../../i18n";
import { makeDownloadTask, queueDownload } from "../../queue/tasks";
import { type PluginListEntry, type PluginState, detailUrl, uninstallBody } from "./model";
import { PluginIcon } from "./PluginCard";
import { PluginSettingsPanel } from "./PluginSettingsPanel";

const useStyles = makeStyles({
  head: {
    display: "grid",
    padding: "16px",
    columnGap: "20px",
    rowGap: "8px",
    gridTemplateColumns: "auto 1fr",
    "@media (min-width: 1200px)": { gridTemplateColumns: "auto 1fr auto" },
  },
  icon: { gridColumn: "1", gridRow: "1 / span 2", display: "inline-flex" },
  iconImage: { borderRadius: tokens.borderRadiusMedium },
  text: {
    gridColumn: "2",
    gridRow: "1",
    "@media (min-width: 1200px)": { gridRow: "1 / span 2" },
  },
  name: { fontSize: "22px", fontWeight: tokens.fontWeightMedium, margin: 0 },
  description: { opacity: 0.75 },
  actions: {
    display: "flex",
    gap: "4px",
    gridColumn: "2",
    gridRow: "2",
    alignItems: "center",
    "@media (min-width: 1200px)": { gridColumn: "3", gridRow: "1 / span 2" },
  },
  uninstall: {
    color: tokens.colorPaletteRedForeground1,
    ...shorthands.borderColor(`color-mix(in srgb, ${tokens.colorPaletteRedForeground1} 40%, transparent)`),
  },
  content: { margin: "10px 2px" },
  line: { display: "flex", alignItems: "center", gap: "12px", padding: "6px 10px", minWidth: 0 },
  label: {
    display: "flex",
    alignItems: "center",
    gap: "12px",
    color: tokens.colorNeutralForeground2,
    whiteSpace: "nowrap",
    minWidth: "64px",
  },
  value: { flex: 1, minWidth: 0, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" },
  tags: { display: "flex", flexWrap: "wrap", gap: "8px", padding: "0 10px" },
  tag: {
    display: "inline-flex",
    alignItems: "center",
    gap: "4px",
    padding: "4px 10px",
    backgroundColor: tokens.colorNeutralBackground2,
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
  },
});

function InfoLine({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  const styles = useStyles();
  return (
    <div className={styles.line}>
      <span className={styles.label}>
        {icon}
        {label}
      </span>
      <span className={styles.value}>{children}</span>
    </div>
  );
}

function PluginDetailsTab({ entry }: { entry: PluginListEntry }) {
  const { t } = useI18n();
  const styles = useStyles();
  const icon = { fontSize: 20 };
  const permissions = Array.isArray(entry.permissions) ? entry.permissions : [];
  return (
    <>
      <SettingsGroup title={t("plugin.tabs.details")}>
        <InfoLine icon={<PersonRegular style={icon} />} label={t("plugin.details.author")}>
          {String(entry.author ?? "")}
        </InfoLine>
        {entry.website ? (
          <InfoLine icon={<GlobeRegular style={icon} />} label={t("plugin.details.website")}>
            <Link
              onClick={() => {
                const url = String(entry.website);
                void invoke("plugin:opener|open_url", { url }).catch((error) => frontLog.error("open website failed", error));
              }}
            >
              {String(entry.website)} <OpenRegular style={{ fontSize: 16 }} />
            </Link>
          </InfoLine>
        ) : null}
        <InfoLine icon={<InfoRegular style={icon} />} label={t("plugin.details.version")}>
          {String(entry.version ?? "")}
        </InfoLine>
        <InfoLine icon={<NumberSymbolRegular style={icon} />} label={t("plugin.details.apiLevel")}>
          {String(entry.api_level ?? "")}
        </InfoLine>
      </SettingsGroup>
      <SettingsGroup title={t("plugin.details.permissions")}>
        {permissions.length === 0 ? (
          <Text style={{ padding: "0 10px" }}>{t("plugin.noFeatures")}</Text>
        ) : (
          <div className={styles.tags}>
            {permissions.map((permission, i) => (
              <span key={`${i}:${permission}`} className={styles.tag} data-testid="permission">
                <ShieldRegular style={{ fontSize: 14 }} />
                {permission}
              </span>
            ))}
          </div>
        )}
      </SettingsGroup>
    </>
  );
}

function UninstallButton({ name, onExit }: { name: string | undefined; onExit: (() => void) | undefined }) {
  const { t } = useI18n();
  const styles = useStyles();
  const [open, setOpen] = useState(false);
  return (
    <Popover open={open} onOpenChange={(_, data) => setOpen(data.open)} withArrow>
      <PopoverTrigger disableButtonEnhancement>
        <Button appearance="outline" icon={<DeleteRegular />} className={styles.uninstall}>
          {t("plugin.uninstallPrompt.primary")}
        </Button>
      </PopoverTrigger>
      <PopoverSurface role="dialog" aria-label={t("plugin.uninstallPrompt.title")} style={{ maxWidth: 320 }}>
        <Text as="h3" weight="semibold" size={400} block>
          {t("plugin.uninstallPrompt.title")}
        </Text>
        <Text as="p" block>
          {uninstallBody(t("plugin.uninstallPrompt.body"), name)}
        </Text>
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          <Button
            appearance="primary"
            style={{ backgroundColor: tokens.colorStatusDangerBackground3 }}
            onClick={() => {
              invoke("plugsys_remove", { name: name ?? "" })
                .catch((error) => frontLog.error("remove plugin failed", error))
                .finally(() => onExit?.());
            }}
          >
            {t("plugin.uninstallPrompt.primary")}
          </Button>
          <Button onClick={() => setOpen(false)}>{t("plugin.uninstallPrompt.secondary")}</Button>
        </div>
      </PopoverSurface>
    </Popover>
  );
}

/** Store mode's button: installed when a listed plug-in has exactly this name, else queues the download. */
function InstallButton({ entry, icon }: { entry: PluginListEntry; icon: string | undefined }) {
  const { t } = useI18n();
  const [installed, setInstalled] = useState(false);
  const name = entry.name ?? "";

  useEffect(() => {
    let current = true;
    setInstalled(false);
    if (name === "") return;
    invoke<unknown>("plugsys_get_list").then(
      (list) => {
        if (current && Array.isArray(list)) setInstalled(list.some((p) => (p as PluginListEntry | null)?.name === name));
      },
      (error) => frontLog.error("installed check failed", error),
    );
    return () => {
      current = false;
    };
  }, [entry, name]);

  return (
    <Button
      appearance="primary"
      icon={<AddSquareRegular />}
      disabled={installed}
      onClick={() => {
        const shown = icon;
        const taskIcon = () => (
          <span style={{ gridColumn: "1", gridRow: "1 / span 2", display: "inline-flex" }}>
            <PluginIcon icon={shown} size={40} />
          </span>
        );
        queueDownload(makeDownloadTask(name, name, "official", "abp", String(entry.description ?? ""), taskIcon));
      }}
    >
      {installed ? t("plugin.tabs.installed") : t("common.install")}
    </Button>
  );
}

type Props = { plugin: PluginListEntry | null; local: boolean; onExit?: (() => void) | undefined };

/** A plug-in's detail: installed plug-ins can be switched on and off, removed and set up; store items installed. */
export function PluginInfo({ plugin, local, onExit }: Props) {
  const { t } = useI18n();
  const styles = useStyles();
  const router = useAnimatedRouter();
  const [icon, setIcon] = useState(plugin?.icon);
  const [disabled, setDisabled] = useState(plugin?.disabled);
  const [tab, setTab] = useState(local ? "features" : "doc");
  const [shownFor, setShownFor] = useState({ plugin, local });
  const shownEntry = useRef(plugin);
  shownEntry.current = plugin;

  // Another entry starts the detail over.
  if (shownFor.plugin !== plugin || shownFor.local !== local) {
    setShownFor({ plugin, local });
    setIcon(plugin?.icon);
    setDisabled(plugin?.disabled);
    setTab(local ? "features" : "doc");
  }

  const name = plugin?.name ?? "";
  useEffect(() => {
    if (!plugin || !local) return;
    let current = true;
    invoke<PluginState>("plugsys_get_state", { name }).then(
      (state) => {
        if (!current || !state) return;
        setIcon(typeof state.icon_b64 === "string" ? state.icon_b64 : "");
        setDisabled(state.disabled === true);
      },
      (error) => frontLog.error("read plugin state failed", error),
    );
    return () => {
      current = false;
    };
  }, [plugin, local, name]);

  if (!plugin) return <BasePage title={t("plugin.detailTitle")} />;

  const toggle = () => {
    const command = disabled ? "plugsys_enable" : "plugsys_disable";
    const target = plugin;
    invoke(command, { name }).then(
      () => {
        // An answer for an entry no longer shown is dropped.
        if (shownEntry.current === target) setDisabled((d) => !d);
      },
      (error) => frontLog.error(command + " failed", error),
    );
  };

  const panelActions = onExit ? (
    <span style={{ display: "flex", gap: 10 }}>
      <AppleButtonWapper>
        <Button appearance="transparent" icon={<MaximizeRegular />} aria-label="maximize" onClick={() => void router.push(detailUrl(plugin, local))} />
      </AppleButtonWapper>
      <AppleButtonWapper>
        <Button appearance="transparent" icon={<DismissRegular />} aria-label="dismiss" onClick={onExit} />
      </AppleButtonWapper>
    </span>
  ) : undefined;

  return (
    <BasePage title={t("plugin.detailTitle")} action={panelActions} data-testid="plugin-detail">
      <div className={styles.head}>
        <span className={styles.icon}>
          <PluginIcon icon={icon} size={72} className={styles.iconImage} />
        </span>
        <div className={styles.text}>
          <h2 className={styles.name}>{name}</h2>
          <Text className={styles.description}>{String(plugin.description ?? "")}</Text>
        </div>
        <div className={styles.actions}>
          {local ? (
            <>
              <UninstallButton name={plugin.name} onExit={onExit} />
              <Button appearance={disabled ? "primary" : "outline"} onClick={toggle}>
                {disabled ? t("common.enable") : t("common.disable")}
              </Button>
            </>
          ) : (
            <InstallButton entry={plugin} icon={icon} />
          )}
        </div>
      </div>
      {local ? (
        <TabList size="small" selectedValue={tab} onTabSelect={(_, data) => setTab(String(data.value))}>
          <Tab value="features">{t("plugin.tabs.features")}</Tab>
          <Tab value="doc">{t("plugin.tabs.details")}</Tab>
        </TabList>
      ) : null}
      <div className={styles.content}>
        {local && tab === "features" ? <PluginSettingsPanel name={name} /> : <PluginDetailsTab entry={plugin} />}
      </div>
    </BasePage>
  );
}
