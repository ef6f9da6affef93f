import { Portal, Text, makeStyles, tokens } from "@fluentui/react-components";
import { ArrowUploadRegular } from "@fluentui/react-icons";
import { useEffect, useRef, useState } from "react";
import { onDragDropEvent } from "../bridge";
import { frontLog } from "../frame/front-log";
import { showErrorToast, useAppToast } from "../frame/toast";
import { useI18n } from "../i18n";
import { displayName } from "../queue/queue";
import { routeFile } from "../queue/tasks";

const useStyles = makeStyles({
  backdrop: {
    position: "fixed",
    inset: 0,
    zIndex: 2000,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: tokens.colorBackgroundOverlay,
    pointerEvents: "none",
  },
  surface: {
    width: "calc(100% - 48px)",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: "transparent",
    boxShadow: "none",
    border: `2px dashed ${tokens.colorNeutralForeground4}`,
    maxWidth: "480px",
  },
  body: {
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    gap: "8px",
    borderRadius: "6px",
    padding: "48px",
    textAlign: "center",
  },
});

/** Files dragged over the window: a dashed drop zone; dropped files go to the queues in their order. */
export function DropOverlay() {
  const styles = useStyles();
  const { t } = useI18n();
  const dispatch = useAppToast();
  const [open, setOpen] = useState(false);
  const texts = useRef({ t, dispatch });
  texts.current = { t, dispatch };

  useEffect(() => {
    let stopped = false;
    let stop: (() => void) | null = null;
    const refuse = (message: string) => showErrorToast(texts.current.dispatch, message);
    onDragDropEvent((event) => {
      if (event.type === "over") {
        setOpen(true);
        return;
      }
      setOpen(false);
      if (event.type !== "drop") return;
      // One after another, so the queues get the files in the order of the drop.
      void (async () => {
        for (const path of event.paths) {
          try {
            if ((await routeFile(path)) === null) refuse(texts.current.t("queue.unsupportedFile") + displayName(path));
          } catch (error) {
            frontLog.error("route dropped file failed", error);
            refuse(texts.current.t(error instanceof Error ? error.message : String(error)));
          }
        }
      })();
    })
      .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
      .catch((error) => frontLog.error("drop listener failed", error));
    return () => {
      stopped = true;
      stop?.();
    };
  }, []);

  // Only the drag events open and close it; nothing in it takes a click or the focus.
  if (!open) return null;
  return (
    <Portal>
      <div className={styles.backdrop}>
        <div role="dialog" aria-label={t("dragToPush.title")} className={styles.surface}>
          <div className={styles.body} data-testid="drop-overlay">
            <ArrowUploadRegular fontSize={48} />
            <Text weight="semibold" size={500}>
              {t("dragToPush.title")}
            </Text>
            <Text>{t("dragToPush.supportedFiles")}</Text>
          </div>
        </div>
      </div>
    </Portal>
  );
}
