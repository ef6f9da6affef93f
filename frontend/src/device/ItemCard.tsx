import {
  Button,
  Caption1,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Text,
  makeStyles,
  tokens,
} from "@fluentui/react-components";
import { MoreHorizontalRegular } from "@fluentui/react-icons";
import { motion } from "framer-motion";

const useStyles = makeStyles({
  card: {
    display: "flex",
    alignItems: "center",
    gap: "10px",
    padding: "10px 12px",
    margin: "0 6px 6px",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackground1,
  },
  text: { display: "flex", flexDirection: "column", flexGrow: 1, minWidth: 0 },
});

export type CardAction = { label: string; onClick: () => void; disabled?: boolean };

/** A list entry of the device pages: title, caption and a menu behind a "more" button. */
export function ItemCard({
  title,
  caption,
  actions,
  index,
  fade,
  reduceMotion,
}: {
  title: string;
  caption: string;
  actions: CardAction[];
  index: number;
  fade: boolean;
  reduceMotion: boolean;
}) {
  const styles = useStyles();
  const start = reduceMotion ? { opacity: 1, y: 0 } : { opacity: fade ? 0 : 1, y: 20 };
  return (
    <motion.div
      className={styles.card}
      data-testid="item-card"
      initial={start}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0 }}
      transition={reduceMotion ? { duration: 0 } : { duration: 0.3, delay: index * 0.05 }}
    >
      <div className={styles.text}>
        <Text weight="semibold">{title}</Text>
        <Caption1>{caption}</Caption1>
      </div>
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <Button appearance="transparent" icon={<MoreHorizontalRegular />} aria-label="More" />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {actions.map((a) => (
              <MenuItem key={a.label} disabled={a.disabled ?? false} onClick={a.onClick}>
                {a.label}
              </MenuItem>
            ))}
          </MenuList>
        </MenuPopover>
      </Menu>
    </motion.div>
  );
}

/** The reduced-motion setting, read once when a list page opens. */
export function readReduceMotion(): boolean {
  try {
    return window.localStorage.getItem("fkWebkit") === "true";
  } catch {
    return false;
  }
}
