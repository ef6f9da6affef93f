import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
} from "@fluentui/react-components";
import { useI18n } from "../i18n";

/** Tells the user the browser takes over; closes on its button, Escape or a click outside. */
export function TwoFactorDialog({ open, onClose, onOk }: { open: boolean; onClose: () => void; onOk: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog open={open} onOpenChange={(_, data) => !data.open && onClose()}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{t("loginDialog.2fa.title")}</DialogTitle>
          <DialogContent>{t("loginDialog.2fa.body")}</DialogContent>
          <DialogActions fluid>
            <Button appearance="primary" style={{ width: "100%" }} onClick={onOk}>
              {t("common.ok")}
            </Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
