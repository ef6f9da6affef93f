import { Button, makeStyles, mergeClasses, tokens } from "@fluentui/react-components";
import { ArrowLeft24Filled } from "@fluentui/react-icons";
// The small motion core: the frame loads the animations after the first paint (frame/animated-router).
import { AnimatePresence, m } from "framer-motion";
import type { HTMLAttributes, ReactNode } from "react";
import { useAnimatedRouter } from "../frame/animated-router";
import { isTopLevelRoute } from "../frame/routes";

const useStyles = makeStyles({
  container: {
    display: "flex",
    flexDirection: "column",
    minHeight: "100%",
    paddingTop: "calc(var(--safe-area-inset-top, 0px) + 16px)",
    marginBottom: "var(--safe-area-inset-bottom, 0px)",
  },
  header: {
    display: "flex",
    justifyContent: "space-between",
    alignItems: "center",
    padding: "8px 0",
    margin: "0 6px",
    zIndex: 100,
  },
  back: {
    backgroundColor: "transparent",
    padding: 0,
    minWidth: 0,
    cursor: "default",
    border: "none",
    justifyContent: "flex-start",
    ":hover": { backgroundColor: "transparent" },
    ":hover:active": { backgroundColor: "transparent" },
  },
  arrow: {
    marginRight: "8px",
    marginBottom: "-6px",
    color: tokens.colorNeutralForeground2,
    transition: "color 0.2s ease-in-out 0.1s",
  },
  titleRow: { display: "flex", alignItems: "center", width: "100%", gap: "12px" },
  title: {
    fontSize: "24px",
    lineHeight: "28px",
    fontWeight: "normal",
    margin: 0,
    color: tokens.colorNeutralForeground1,
  },
});

export type BasePageProps = Omit<HTMLAttributes<HTMLDivElement>, "title"> & {
  title: ReactNode;
  externalTitle?: ReactNode;
  action?: ReactNode;
  arrowColor?: string;
  className?: string;
  children?: ReactNode;
};

/** A page's frame: the title, which doubles as the back button off the top-level routes, and an action slot. */
export function BasePage({ title, externalTitle, action, arrowColor, className, children, ...rest }: BasePageProps) {
  const styles = useStyles();
  const router = useAnimatedRouter();
  const topLevel = isTopLevelRoute(router.pathname);
  return (
    <div {...rest} className={mergeClasses(styles.container, className)}>
      <div className={styles.header}>
        <Button
          appearance="transparent"
          size="large"
          className={mergeClasses(styles.back, "base-page-back")}
          style={arrowColor ? ({ "--arrow-hover": arrowColor } as React.CSSProperties) : undefined}
          aria-label={topLevel ? undefined : "Back"}
          onClick={() => {
            if (!topLevel) void router.back().catch(() => {});
          }}
        >
          <AnimatePresence initial={false}>
            {!topLevel && (
              <m.span
                key="arrow"
                style={{ display: "inline-flex", overflow: "hidden" }}
                initial={{ opacity: 0, x: -10, width: 0 }}
                animate={{ opacity: 1, x: 0, width: 32 }}
                exit={{ opacity: 0, x: -10, width: 0 }}
                transition={{ duration: 0.3, delay: 0.1 }}
              >
                <ArrowLeft24Filled className={mergeClasses(styles.arrow, "base-page-arrow")} />
              </m.span>
            )}
          </AnimatePresence>
          <span className={styles.titleRow}>
            <h1 className={styles.title}>{title}</h1>
            {externalTitle}
          </span>
        </Button>
        {action}
      </div>
      {children}
    </div>
  );
}

export default BasePage;
