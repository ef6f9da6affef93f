import {
  Button,
  Caption1,
  Field,
  Input,
  Menu,
  MenuButton,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from "@fluentui/react-components";
import { MoreHorizontalRegular, SendRegular } from "@fluentui/react-icons";
import { AnimatePresence, motion } from "framer-motion";
import { QRCodeSVG } from "qrcode.react";
import { useState } from "react";
import { invoke } from "../bridge";
import { frontLog } from "../frame/front-log";
import { showErrorToast, useAppToast } from "../frame/toast";
import { useI18n } from "../i18n";
import { connect_sequence } from "./connect";
import { deviceQrLink } from "./qr-link";
import { DeviceSeries, matchSeries } from "./series";

export type ConnectableDevice = { name: string; addr: string; authkey?: string | undefined };

const useStyles = makeStyles({
  card: {
    backgroundColor: tokens.colorNeutralBackground1,
    borderRadius: tokens.borderRadiusXLarge,
    marginBottom: "5px",
    padding: "10px 12px",
    transition: "background-color 0.2s ease-in-out, transform 0.2s ease-in-out",
    ":hover": { backgroundColor: tokens.colorNeutralBackground1Hover, transform: "scale(1.02)" },
    outline: "none",
  },
  active: {
    backgroundColor: tokens.colorBrandBackground2Hover,
    ":hover": { backgroundColor: tokens.colorBrandBackground2Hover },
  },
  header: { display: "flex", alignItems: "center", gap: "10px", cursor: "pointer" },
  text: { display: "flex", flexDirection: "column", flexGrow: 1, minWidth: 0 },
  expanded: { overflow: "hidden" },
});

/** One device with its connect field, and for a paired device its menu (delete, disconnect, share). */
export function DeviceConnectCard({
  device,
  connected,
  saved,
  className,
  onComplete,
}: {
  device: ConnectableDevice;
  connected: boolean;
  saved: boolean;
  className?: string;
  onComplete: () => void;
}) {
  const styles = useStyles();
  const { t } = useI18n();
  const dispatch = useAppToast();
  const [expanded, setExpanded] = useState(false);
  const [authKey, setAuthKey] = useState(device.authkey ?? "");
  const [phase, setPhase] = useState<0 | 1 | 2 | 3>(0);
  const [qrSize, setQrSize] = useState(128);
  const seriesIndex = matchSeries(device.name);
  const toggle = () => {
    if (!connected) setExpanded((e) => !e);
  };

  const connect = async () => {
    frontLog.info(device.addr);
    setPhase(1);
    try {
      await connect_sequence(device.addr, device.name, authKey);
      setPhase(2);
      frontLog.info("Connect success!");
      onComplete();
    } catch (error) {
      setPhase(3);
      frontLog.error(error);
      showErrorToast(dispatch, t(error instanceof Error ? error.message : String(error)));
    }
  };
  const locked = phase === 1 || phase === 2;

  return (
    <div
      className={mergeClasses("card", styles.card, connected && "active", connected && styles.active, className)}
      tabIndex={0}
      data-testid="device-card"
      data-addr={device.addr}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) toggle();
      }}
    >
      <div className={styles.header} role="button" aria-expanded={expanded} onClick={toggle}>
        {seriesIndex >= 0 && <img className="svg" src={DeviceSeries[seriesIndex]?.miniImg} width={32} height={32} alt="" />}
        <div className={styles.text}>
          <Text weight="bold">{device.name}</Text>
          <Caption1>{device.addr}</Caption1>
        </div>
        {saved && (
          <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
            <Menu>
              <MenuTrigger disableButtonEnhancement>
                <MenuButton appearance="transparent" icon={<MoreHorizontalRegular />} aria-label="More" menuIcon={null} />
              </MenuTrigger>
              <MenuPopover>
                <MenuList>
                  <MenuItem onClick={() => void invoke("miwear_remove_device", { addr: device.addr }).catch(() => {}).finally(onComplete)}>
                    {t("device.actions.delete")}
                  </MenuItem>
                  <MenuItem disabled={!connected} onClick={() => void invoke("miwear_disconnect").catch(() => {}).finally(onComplete)}>
                    {t("device.actions.disconnect")}
                  </MenuItem>
                  <Menu>
                    <MenuTrigger disableButtonEnhancement>
                      <MenuItem>{t("device.actions.shareQR")}</MenuItem>
                    </MenuTrigger>
                    <MenuPopover>
                      <MenuList>
                        <MenuItem persistOnClick onClick={() => setQrSize((s) => (s < 256 ? s + 64 : 64))} data-testid="qr-item">
                          <Caption1>{t("device.actions.qrResizeHint")}</Caption1>
                          <QRCodeSVG
                            value={deviceQrLink({ ...device, authkey: device.authkey })}
                            level="L"
                            size={qrSize}
                            fgColor={tokens.colorNeutralForeground1}
                            bgColor={tokens.colorNeutralBackground1}
                            title={t("device.actions.qrTitle") + device.name}
                            data-testid="device-qr"
                          />
                        </MenuItem>
                      </MenuList>
                    </MenuPopover>
                  </Menu>
                </MenuList>
              </MenuPopover>
            </Menu>
          </span>
        )}
      </div>
      <AnimatePresence initial={false}>
        {expanded && (
          <motion.div
            className={styles.expanded}
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.25 }}
          >
            <Field
              label={t("device.authkeyPrompt")}
              required
              validationState={phase === 3 ? "error" : "none"}
              validationMessage={phase === 3 ? t("device.connectFailed") : null}
              style={{ marginTop: 8 }}
            >
              <Input
                type="password"
                value={authKey}
                disabled={locked}
                placeholder={t("device.authkeyPlaceholder")}
                onChange={(_, data) => setAuthKey(data.value)}
                contentAfter={
                  <Button appearance="transparent" size="small" icon={<SendRegular />} aria-label="Connect" disabled={locked} onClick={() => void connect()} />
                }
              />
            </Field>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
