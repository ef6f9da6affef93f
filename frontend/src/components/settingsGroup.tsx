import { makeStyles } from "@fluentui/react-components";
import { motion } from "framer-motion";
import type { ReactNode } from "react";

const useStyles = makeStyles({
  group: { display: "flex", flexDirection: "column", padding: "12px 0", gap: "8px" },
  title: { fontSize: "16px", lineHeight: "20px", fontWeight: 500, margin: "0 6px" },
});

/** A titled section of a settings-like page that slides in from below. */
export function SettingsGroup({ title, children }: { title: ReactNode; children?: ReactNode }) {
  const styles = useStyles();
  return (
    <motion.section
      className={styles.group}
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: 10 }}
    >
      <h3 className={styles.title}>{title}</h3>
      {children}
    </motion.section>
  );
}

export default SettingsGroup;
