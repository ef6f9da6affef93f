import {
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
} from "@fluentui/react-components";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { frontLog } from "../frame/front-log";
import { fillPlaceholder, useI18n } from "../i18n";
import { IGNORED_VERSION_KEY, type VersionInfo, checkForUpdate, writeStorage } from "./app-events";

// Once per load of the front end, however often the frame mounts.
let checked = false;

export function UpdateDialog() {
  const { t } = useI18n();
  const [info, setInfo] = useState<VersionInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [ignore, setIgnore] = useState(false);
  const ignoreRef = useRef(false);
  ignoreRef.current = ignore;

  useEffect(() => {
    if (checked) return;
    checked = true;
    void checkForUpdate().then((found) => {
      if (!found) return;
      setInfo(found);
      setIgnore(false);
      setOpen(true);
    });
  }, []);

  if (!info) return null;
  const close = () => {
    if (ignoreRef.current) writeStorage(IGNORED_VERSION_KEY, String(info.version));
    setOpen(false);
  };
  const changelog = String(info.changelog ?? "").split("\n");
  return (
    <Dialog open={open} onOpenChange={(_, data) => !data.open && close()}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{fillPlaceholder(t("updateDialog.title"), "version", String(info.version))}</DialogTitle>
          <DialogContent>
            <p>{t("updateDialog.body")}</p>
            {changelog.map((line, i) => (
              <p key={i} style={{ margin: "4px 0" }}>
                {line}
              </p>
            ))}
            <Checkbox label={t("updateDialog.ignore")} checked={ignore} onChange={(_, data) => setIgnore(data.checked === true)} />
          </DialogContent>
          <DialogActions>
            <Button appearance="secondary" onClick={close}>
              {t("updateDialog.later")}
            </Button>
            <Button
              appearance="primary"
              onClick={() => {
                invoke("plugin:opener|open_url", { url: String(info.url) }).catch((error) =>
                  frontLog.error("open download page failed", error),
                );
                close();
              }}
            >
              {t("updateDialog.updateNow")}
            </Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
