import { Card, CardHeader, Text, makeStyles } from "@fluentui/react-components";
import { CheckboxCheckedRegular, CheckboxUncheckedFilled, PuzzlePieceRegular } from "@fluentui/react-icons";
import type { PluginListEntry } from "./model";
import { useIconAddress } from "./remote-icon";

const useStyles = makeStyles({
  card: {
    backgroundColor: "var(--cardbackground)",
    borderRadius: "10px",
    height: "50px",
    width: "100%",
    marginTop: "10px",
    padding: "10px",
    border: "1px solid rgba(0,0,0,.07451)",
    transition: "all 0.2s ease-in-out",
    ":hover": { backgroundColor: "var(--cardbackgroundHover)", transform: "scale(1.02)" },
  },
  icon: { width: "36px", height: "36px", borderRadius: "50%", border: "1px solid #00000013" },
  description: { opacity: 0.75 },
  action: { display: "flex", alignItems: "center" },
});

/** The icon of a plug-in, or the puzzle piece when it has none. */
export function PluginIcon({ icon, size, className }: { icon: string | undefined; size: number; className?: string }) {
  const address = useIconAddress(icon);
  if (!address) return <PuzzlePieceRegular data-testid="plugin-placeholder" style={{ width: size, height: size, fontSize: size }} />;
  return <img src={address} alt="" width={size} height={size} className={className} data-testid="plugin-icon" />;
}

/** One plug-in in a list; the installed list shows its enabled state, the store shows none. */
export function PluginCard({ entry, installed, onClick }: { entry: PluginListEntry; installed: boolean; onClick: () => void }) {
  const styles = useStyles();
  const shown = useIconAddress(entry.icon);
  const action =
    !installed || entry.disabled === undefined ? undefined : entry.disabled ? (
      <CheckboxUncheckedFilled aria-label="disabled" style={{ width: 30, height: 30, fontSize: 30 }} />
    ) : (
      <CheckboxCheckedRegular aria-label="enabled" style={{ width: 30, height: 30, fontSize: 30 }} />
    );
  return (
    <Card className={styles.card} onClick={onClick} data-testid="plugin-card" role="button" aria-label={entry.name ?? ""}>
      <CardHeader
        image={shown ? <PluginIcon icon={shown} size={36} className={styles.icon} /> : <PluginIcon icon="" size={30} />}
        header={<Text weight="semibold">{entry.name ?? ""}</Text>}
        description={<Text className={styles.description}>{entry.description ?? ""}</Text>}
        action={action ? <span className={styles.action}>{action}</span> : null}
      />
    </Card>
  );
}
