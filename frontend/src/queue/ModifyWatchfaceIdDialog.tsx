import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Input,
} from "@fluentui/react-components";
import { useState } from "react";
import { useI18n } from "../i18n";

export const validWatchfaceId = (text: string) => /^(\d{9}|\d{12})$/.test(text);

/** Changes a waiting watch face's id inside its file before it is sent. */
export function ModifyWatchfaceIdDialog({
  open,
  onClose,
  onModify,
}: {
  open: boolean;
  onClose: () => void;
  onModify: (newId: string) => void;
}) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const [sent, setSent] = useState(false);
  return (
    <Dialog
      open={open}
      modalType="modal"
      onOpenChange={(_, data) => {
        if (!data.open) onClose();
      }}
    >
      <DialogSurface style={{ maxWidth: 468 }}>
        <DialogBody>
          <DialogTitle>{t("modifyWatchfaceDialog.title")}</DialogTitle>
          <DialogContent>
            <Input
              style={{ width: "100%" }}
              inputMode="numeric"
              maxLength={12}
              value={text}
              placeholder={t("modifyWatchfaceDialog.placeholder")}
              onChange={(_, data) => setText(data.value)}
            />
          </DialogContent>
          <DialogActions>
            <Button
              appearance="primary"
              disabled={sent || !validWatchfaceId(text)}
              onClick={() => {
                setSent(true);
                onClose();
                onModify(text);
              }}
            >
              {t("common.modify")}
            </Button>
            <Button onClick={onClose}>{t("common.cancel")}</Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
