import { Avatar, Card, CardHeader, Caption1, Text, makeStyles, mergeClasses } from "@fluentui/react-components";
import { ChevronRight20Regular, Open20Regular } from "@fluentui/react-icons";
import type { ReactNode } from "react";

const useStyles = makeStyles({
  card: {
    cursor: "pointer",
    transition: "background-color 0.1s, transform 0.1s",
    ":hover": { transform: "scale(1.01)" },
  },
  disabled: { opacity: 0.5, pointerEvents: "none" },
  icon: { fontSize: "28px", display: "inline-flex" },
  secondary: { opacity: 0.7 },
});

type TileProps = {
  content: ReactNode;
  secondaryContent?: ReactNode;
  onClick?: () => void;
  className?: string;
  disabled?: boolean;
  opener?: boolean;
};

function Tile({ picture, content, secondaryContent, onClick, className, disabled, opener }: TileProps & { picture: ReactNode }) {
  const styles = useStyles();
  return (
    <Card
      className={mergeClasses("card", styles.card, disabled && styles.disabled, className)}
      onClick={disabled ? undefined : onClick}
      aria-disabled={disabled || undefined}
      role="button"
      tabIndex={disabled ? -1 : 0}
      onKeyDown={(e) => {
        if (!disabled && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          onClick?.();
        }
      }}
    >
      <CardHeader
        image={<span>{picture}</span>}
        header={<Text>{content}</Text>}
        description={<Caption1 className={styles.secondary}>{secondaryContent}</Caption1>}
        action={opener ? <Open20Regular /> : <ChevronRight20Regular />}
      />
    </Card>
  );
}

/** A clickable settings-style tile with an icon. */
export function CardButton({ icon, ...props }: TileProps & { icon: ReactNode }) {
  const styles = useStyles();
  return <Tile {...props} picture={<span className={styles.icon}>{icon}</span>} />;
}

/** The same tile with an avatar: the picture at `avatar`, else the initials of the content. */
export function AccountCard({ avatar, ...props }: TileProps & { avatar?: string }) {
  const name = typeof props.content === "string" ? props.content : undefined;
  return (
    <Tile
      {...props}
      picture={
        <Avatar color="colorful" {...(name !== undefined ? { name } : {})} {...(avatar ? { image: { src: avatar } } : {})} />
      }
    />
  );
}

export default CardButton;
