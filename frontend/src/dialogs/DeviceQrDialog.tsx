import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
} from "@fluentui/react-components";
import { Suspense, lazy, useEffect, useState } from "react";
import { type DecodedDevice, parseDeviceQrLink } from "../device/qr-link";
import { useI18n } from "../i18n";
import { subscribe } from "./app-events";

// The card (and the animation library it brings) loads when a link first comes: the dialog itself is mounted
// with the frame, to hear links from the start, and should not weigh on its first paint.
const DeviceConnectCard = lazy(() =>
  import("../device/DeviceConnectCard").then((module) => ({ default: module.DeviceConnectCard })),
);

/** A device shared by a QR link: its connect card, the key already filled in. */
export function DeviceQrDialog() {
  const { t } = useI18n();
  const [link, setLink] = useState<string | null>(null);
  const [device, setDevice] = useState<DecodedDevice | null>(null);

  useEffect(
    () =>
      subscribe<unknown>("deviceQr", (payload) => {
        const decoded = typeof payload === "string" ? parseDeviceQrLink(payload) : null;
        // A link without a name or an address is dropped without a word.
        setLink(decoded ? String(payload) : null);
        setDevice(decoded);
      }),
    [],
  );

  const close = () => {
    setLink(null);
    setDevice(null);
  };
  return (
    <Dialog modalType="alert" open={device !== null} onOpenChange={() => {}}>
      <DialogSurface aria-label={t("addDeviceFromQr.title")}>
        <DialogBody>
          <DialogTitle>{t("addDeviceFromQr.title")}</DialogTitle>
          <DialogContent>
            {device && (
              <Suspense fallback={null}>
                <DeviceConnectCard
                  key={link ?? ""}
                  device={device}
                  connected={false}
                  saved={false}
                  onComplete={close}
                />
              </Suspense>
            )}
          </DialogContent>
          <DialogActions>
            <Button appearance="secondary" onClick={close}>
              {t("common.cancel")}
            </Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
