import { Button, Dropdown, Input, Option, Text, makeStyles, tokens } from "@fluentui/react-components";
import { useEffect, useState } from "react";
import { invoke, listen } from "../../bridge";
import { EmptyStatePicture } from "../../components/EmptyState";
import { SafeHtml } from "../../components/SafeHtml";
import { frontLog } from "../../frame/front-log";
import { useI18n } from "../../i18n";
import { type PluginUINode, nodeView } from "./model";

export const SETTINGS_EVENT = "plugin-update-settings-page";

const useStyles = makeStyles({
  column: { display: "flex", flexDirection: "column", alignItems: "center", gap: "12px", marginTop: "20px" },
  wide: { width: "75%" },
  text: { margin: 0, color: tokens.colorNeutralForeground1 },
  html: { width: "100%" },
  empty: { display: "flex", flexDirection: "column", alignItems: "center", gap: "8px" },
});

/** An input that starts from the node's text and keeps what the user typed through later redraws. */
function NodeInput({ text, disabled, onBlur }: { text: string; disabled: boolean; onBlur: (value: string) => void }) {
  const styles = useStyles();
  const [value, setValue] = useState(text);
  return (
    <Input
      className={styles.wide}
      value={value}
      disabled={disabled}
      onChange={(_, data) => setValue(data.value)}
      onBlur={(e) => onBlur(e.currentTarget.value)}
    />
  );
}

function HtmlBlock({ html }: { html: string }) {
  const styles = useStyles();
  return <SafeHtml html={html} className={styles.html} testId="plugin-html" />;
}

/** The visible nodes of a plug-in's settings page; what the user does goes to onCallback(funcId, payload). */
export function PluginNodeUI({ nodes, onCallback }: { nodes: readonly PluginUINode[]; onCallback: (funcId: string, payload?: string) => void }) {
  const styles = useStyles();
  return (
    <div className={styles.column} data-testid="plugin-nodes">
      {nodes
        .filter((node) => node?.visibility === true)
        .map((node) => {
          const view = nodeView(node);
          const disabled = node.disabled === true;
          switch (view?.kind) {
            case "Text":
              return (
                <p key={node.node_id} className={styles.text}>
                  {view.text}
                </p>
              );
            case "Button":
              return (
                <Button
                  key={node.node_id}
                  className={styles.wide}
                  appearance={view.primary ? "primary" : "secondary"}
                  disabled={disabled}
                  onClick={() => onCallback(view.funcId, "")}
                >
                  {view.text}
                </Button>
              );
            case "Dropdown":
              return (
                <Dropdown
                  key={node.node_id}
                  className={styles.wide}
                  disabled={disabled}
                  onOptionSelect={(_, data) => onCallback(view.funcId, data.optionValue ?? "")}
                >
                  {view.options.map((option, i) => (
                    <Option key={`${i}:${option}`} value={option}>
                      {option}
                    </Option>
                  ))}
                </Dropdown>
              );
            case "Input":
              return <NodeInput key={node.node_id} text={view.text} disabled={disabled} onBlur={(value) => onCallback(view.funcId, value)} />;
            case "HtmlDocument":
              return <HtmlBlock key={node.node_id} html={view.html} />;
            default:
              return null;
          }
        })}
    </div>
  );
}

/** The features tab: the nodes the plug-in published, fetched again whenever any plug-in says they changed. */
export function PluginSettingsPanel({ name }: { name: string }) {
  const { t } = useI18n();
  const styles = useStyles();
  const [shown, setShown] = useState<{ name: string; nodes: PluginUINode[] }>({ name, nodes: [] });

  useEffect(() => {
    let current = true;
    setShown({ name, nodes: [] });
    const fetchNodes = () => {
      invoke<PluginUINode[]>("plugsys_get_settings_ui_nodes", { name }).then(
        (nodes) => {
          // An answer for a plug-in no longer shown is dropped.
          if (current && Array.isArray(nodes)) setShown({ name, nodes });
        },
        (error) => frontLog.error("read plugin settings failed", error),
      );
    };
    fetchNodes();
    let unlisten: (() => void) | null = null;
    listen(SETTINGS_EVENT, () => {
      if (current) fetchNodes();
    }).then(
      (stop) => (current ? (unlisten = stop) : stop()),
      (error) => frontLog.error("settings page listener failed", error),
    );
    return () => {
      current = false;
      unlisten?.();
    };
  }, [name]);

  const callback = (funcId: string, payload = "") => {
    invoke("plugsys_call_registered_func", { name, funcId, payload }).catch(() => {});
  };

  const nodes = shown.name === name ? shown.nodes : [];
  if (nodes.length === 0) {
    return (
      <div className={styles.empty} data-testid="plugin-no-features">
        <EmptyStatePicture alt="empty" width={200} height={150} />
        <Text>{t("plugin.noFeatures")}</Text>
      </div>
    );
  }
  return <PluginNodeUI nodes={nodes} onCallback={callback} />;
}
