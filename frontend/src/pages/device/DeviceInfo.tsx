import { Text, makeStyles, tokens } from "@fluentui/react-components";
import { useState } from "react";
import { BasePage } from "../../components/basePage";
import { SettingsGroup } from "../../components/settingsGroup";
import { useCommandQuery, useCommandQueryUnless, useSendingMass } from "../../device/query";
import { useI18n } from "../../i18n";

type DeviceRecord = { name?: string; addr?: string; authkey?: string; codename?: string };
type SystemInfo = { model?: string; imei?: string; firmware_version?: string; serial_number?: string };
type SystemStatus = { capacity?: number; charge_status?: string; charge_info?: { timestamp?: number | null } | null };

const useStyles = makeStyles({
  row: {
    display: "flex",
    justifyContent: "space-between",
    alignItems: "center",
    gap: "12px",
    padding: "10px 12px",
    margin: "0 6px",
    borderRadius: tokens.borderRadiusLarge,
    backgroundColor: tokens.colorNeutralBackground1,
  },
  secret: { cursor: "pointer" },
  value: { textAlign: "right", wordBreak: "break-all" },
  note: { color: tokens.colorPaletteYellowForeground2, margin: "0 6px" },
});

function Row({ label, value, secret = false }: { label: string; value: string | undefined | null; secret?: boolean }) {
  const styles = useStyles();
  const [masked, setMasked] = useState(true);
  if (value === undefined || value === null || value === "") return null;
  if (!secret) {
    return (
      <div className={styles.row} data-testid="info-row">
        <Text>{label}</Text>
        <Text className={styles.value}>{value}</Text>
      </div>
    );
  }
  return (
    <div className={`${styles.row} ${styles.secret}`} data-testid="info-row" onClick={() => setMasked((m) => !m)}>
      <Text>{label}</Text>
      <Text
        className={styles.value}
        data-testid="secret-value"
        onClick={() => {
          // Copies the plain value whether it shows or not; the row's click then flips the mask.
          void navigator.clipboard?.writeText(value).catch(() => {});
        }}
      >
        {masked ? "*".repeat(value.length) : value}
      </Text>
    </div>
  );
}

export default function DeviceInfo() {
  const styles = useStyles();
  const { t } = useI18n();
  const state = useCommandQuery<DeviceRecord>(undefined, "miwear_get_state");
  const { isSendingMass, settled } = useSendingMass();
  const paused = isSendingMass || !settled;
  const info = useCommandQueryUnless<SystemInfo>(paused, undefined, "miwear_get_device_info");
  const status = useCommandQueryUnless<SystemStatus>(paused, undefined, "miwear_get_device_state");
  const timestamp = status.data?.charge_info?.timestamp;
  return (
    <BasePage title={t("deviceInfo.title")}>
      <Text className={styles.note}>{t("deviceInfo.notRealtime")}</Text>
      {state.data && (
        <SettingsGroup title={t("deviceInfo.groups.device")}>
          <Row label={t("deviceInfo.fields.name")} value={state.data.name} />
          <Row label={t("deviceInfo.fields.address")} value={state.data.addr} />
          <Row label={t("deviceInfo.fields.authkey")} value={state.data.authkey} secret />
          <Row label={t("deviceInfo.fields.codename")} value={state.data.codename} />
        </SettingsGroup>
      )}
      {info.data && (
        <SettingsGroup title={t("deviceInfo.groups.system")}>
          <Row label={t("deviceInfo.fields.model")} value={info.data.model} />
          <Row label={t("deviceInfo.fields.imei")} value={info.data.imei} secret />
          <Row label={t("deviceInfo.fields.firmware")} value={info.data.firmware_version} />
          <Row label={t("deviceInfo.fields.serial")} value={info.data.serial_number} secret />
        </SettingsGroup>
      )}
      {status.data && (
        <SettingsGroup title={t("deviceInfo.groups.status")}>
          <Row
            label={t("deviceInfo.fields.battery")}
            value={typeof status.data.capacity === "number" ? `${Math.round(status.data.capacity)}%` : undefined}
          />
          <Row label={t("deviceInfo.fields.chargeStatus")} value={status.data.charge_status} />
          {typeof timestamp === "number" && (
            <Row label={t("deviceInfo.fields.lastCharge")} value={new Date(timestamp * 1000).toLocaleString()} />
          )}
        </SettingsGroup>
      )}
    </BasePage>
  );
}
