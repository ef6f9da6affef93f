import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  DialogTrigger,
  makeStyles,
} from "@fluentui/react-components";
import { type ReactElement, useCallback, useEffect, useRef, useState } from "react";
import { frontLog } from "../frame/front-log";
import { useI18n } from "../i18n";
import { DISCLAIMER_KEY, exitApplication, writeStorage } from "./app-events";

const useStyles = makeStyles({
  body: { maxHeight: "50vh", overflowY: "auto", paddingRight: "8px" },
  line: { margin: "0 0 8px", whiteSpace: "pre-wrap" },
});

/**
 * Whether the text counts as read: scrolled further than twice its visible height, or to its very end, so
 * that a window tall enough to show most of the text can still accept it.
 */
export function disclaimerRead(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  if (scrollTop > 2 * clientHeight) return true;
  return scrollTop + clientHeight >= scrollHeight - 1;
}

export function DisclaimerDialog({ defaultOpen = false, trigger }: { defaultOpen?: boolean; trigger?: ReactElement }) {
  const styles = useStyles();
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  // Opened once the frame has measured its colour scheme, so the dialog is not drawn in the other one first.
  useEffect(() => {
    if (!defaultOpen) return;
    const frame = requestAnimationFrame(() => setOpen(true));
    return () => cancelAnimationFrame(frame);
  }, [defaultOpen]);
  const [canAgree, setCanAgree] = useState(false);
  const body = useRef<HTMLDivElement | null>(null);

  const evaluate = useCallback(() => {
    const el = body.current;
    if (el) setCanAgree(disclaimerRead(el.scrollTop, el.clientHeight, el.scrollHeight));
  }, []);

  // A text that fits without scrolling has been seen whole; the window may also grow while it is open.
  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(evaluate);
    window.addEventListener("resize", evaluate);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", evaluate);
    };
  }, [open, evaluate]);

  const setBody = useCallback(
    (el: HTMLDivElement | null) => {
      body.current = el;
      if (el) evaluate();
    },
    [evaluate],
  );

  const lines = t("disclaimer.content").split("\n");
  const surface = (
    <DialogSurface aria-label={t("disclaimer.title")}>
      <DialogBody>
        <DialogTitle>{t("disclaimer.title")}</DialogTitle>
        <DialogContent>
          <div ref={setBody} className={styles.body} onScroll={evaluate} data-testid="disclaimer-body">
            {lines.map((line, i) => (
              <p key={i} className={styles.line}>
                {line}
              </p>
            ))}
          </div>
        </DialogContent>
        <DialogActions>
          <Button
            appearance="secondary"
            onClick={() => {
              exitApplication().catch((error) => frontLog.error("cleanup before exit failed", error));
            }}
          >
            {t("disclaimer.cancel")}
          </Button>
          <Button
            appearance="primary"
            disabled={!canAgree}
            onClick={() => {
              writeStorage(DISCLAIMER_KEY, "true");
              setOpen(false);
            }}
          >
            {t("disclaimer.confirm")}
          </Button>
        </DialogActions>
      </DialogBody>
    </DialogSurface>
  );
  const onOpenChange = (_: unknown, data: { open: boolean }) => {
    setOpen(data.open);
    if (data.open) setCanAgree(false);
  };
  return trigger ? (
    <Dialog modalType="alert" open={open} onOpenChange={onOpenChange}>
      <DialogTrigger disableButtonEnhancement>{trigger}</DialogTrigger>
      {surface}
    </Dialog>
  ) : (
    <Dialog modalType="alert" open={open} onOpenChange={onOpenChange}>
      {surface}
    </Dialog>
  );
}
