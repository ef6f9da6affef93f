import { Button, Divider, Spinner, Text, makeStyles, mergeClasses, tokens } from "@fluentui/react-components";
import {
  AppsRegular,
  AppsSettingsRegular,
  ArrowSwapRegular,
  BoxMultipleRegular,
  ClockArrowDownloadRegular,
  ClockToolboxRegular,
  InfoRegular,
  LinkRegular,
} from "@fluentui/react-icons";
import { useEffect, useRef, useState } from "react";
import { invoke, listen } from "../../bridge";
import { AppleButtonWapper } from "../../components/appleButtonWapper";
import { BasePage } from "../../components/basePage";
import { CardButton } from "../../components/CardButton";
import { connect_sequence } from "../../device/connect";
import { elapsedSince } from "../../device/format";
import { NetworkSpeedIndicator } from "../../device/NetworkSpeedIndicator";
import { DeviceSeries, seriesIndexOf } from "../../device/series";
import { useAnimatedRouter } from "../../frame/animated-router";
import { frontLog } from "../../frame/front-log";
import { showErrorToast, useAppToast } from "../../frame/toast";
import { useI18n } from "../../i18n";
import { InstallKind } from "../../queue/queue";
import { pickAndQueue } from "../../queue/tasks";

export type DeviceRecord = { name: string; addr: string; authkey?: string; codename?: string; disconnected?: boolean };
type SystemStatus = {
  capacity: number;
  charge_status: string;
  charge_info?: { state?: unknown; timestamp?: number | null } | null;
};

const WIDE = "@media (min-width: 768px)";
const useStyles = makeStyles({
  body: { display: "flex", flexDirection: "column", gap: "16px", padding: "0 6px", [WIDE]: { flexDirection: "row" } },
  section: { display: "flex", flexDirection: "column", alignItems: "flex-start", gap: "8px", flex: "1 1 0", minWidth: 0 },
  empty: { flexDirection: "row", alignItems: "center", justifyContent: "space-between", width: "100%" },
  picture: {
    height: "120px",
    maxWidth: "200px",
    objectFit: "contain",
    transition: "opacity 0.5s",
    [WIDE]: { width: "150px", height: "150px", maxWidth: "none" },
  },
  name: { fontSize: "24px", fontWeight: tokens.fontWeightSemibold, lineHeight: "32px" },
  status: { display: "flex", alignItems: "center", gap: "8px", flexWrap: "wrap" },
  battery: {
    display: "inline-block",
    width: "24px",
    height: "12px",
    border: `1.5px solid ${tokens.colorNeutralForeground1}`,
    borderRadius: "3px",
    padding: "1px",
    position: "relative",
  },
  batteryFill: { height: "100%", borderRadius: "1px" },
  buttons: { display: "flex", gap: "8px", flexWrap: "wrap" },
  tiles: { display: "flex", flexDirection: "column", gap: "8px", flex: "1 1 0", minWidth: 0 },
});

function useEvent(name: string, handler: () => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let stopped = false;
    listen(name, () => latest.current())
      .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      stopped = true;
      stop?.();
    };
  }, [name]);
}

export default function DeviceHome() {
  const styles = useStyles();
  const { t } = useI18n();
  const router = useAnimatedRouter();
  const dispatch = useAppToast();
  const [device, setDevice] = useState<DeviceRecord | null>(null);
  const [status, setStatus] = useState<SystemStatus | null>(null);
  const [reconnecting, setReconnecting] = useState(false);
  const [series, setSeries] = useState(0);
  const [visible, setVisible] = useState(true);

  const loadDevice = async () => {
    let shown: DeviceRecord | null = null;
    try {
      shown = await invoke<DeviceRecord | null>("miwear_get_state");
    } catch {
      shown = null;
    }
    if (!shown) {
      try {
        const config = await invoke<{ current_device?: DeviceRecord | null }>("app_get_config");
        if (config?.current_device) shown = { ...config.current_device, disconnected: true };
      } catch {
        shown = null;
      }
    }
    if (!shown) return;
    setDevice(shown);
    setSeries(seriesIndexOf(shown.name));
  };

  useEffect(() => {
    void loadDevice();
  }, []);
  useEvent("device-connected", () => void loadDevice());
  useEvent("device-disconnected", () => void loadDevice());

  // Status poll: a cycle still waiting for its answers is not overlapped by the next, and nothing but the
  // mass-transfer flag is asked while a transfer runs.
  useEffect(() => {
    if (!device) return;
    let stopped = false;
    let waiting = false;
    const cycle = async () => {
      if (waiting) return;
      waiting = true;
      try {
        const sending = await invoke<boolean>("miwear_is_sending_mass").catch(() => true);
        if (stopped || sending !== false) return;
        try {
          const next = await invoke<SystemStatus>("miwear_get_device_state");
          if (!stopped) setStatus(next);
        } catch {
          if (!stopped) setStatus(null);
        }
      } finally {
        waiting = false;
      }
    };
    void cycle();
    const timer = window.setInterval(() => void cycle(), 2000);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [device]);

  // Carousel of the series pictures while no device is shown.
  useEffect(() => {
    if (device) {
      setVisible(true);
      return;
    }
    let advance: number | undefined;
    const timer = window.setInterval(() => {
      setVisible(false);
      advance = window.setTimeout(() => {
        setSeries((i) => (i + 1) % DeviceSeries.length);
        setVisible(true);
      }, 500);
    }, 3000);
    return () => {
      window.clearInterval(timer);
      window.clearTimeout(advance);
    };
  }, [device]);

  const reconnect = async () => {
    if (!device?.disconnected || !device.authkey) {
      showErrorToast(dispatch, t("device.reconnectFailed"));
      return;
    }
    setReconnecting(true);
    try {
      await connect_sequence(device.addr, device.name, device.authkey);
    } catch (error) {
      showErrorToast(dispatch, t(error instanceof Error ? error.message : String(error)));
    } finally {
      setReconnecting(false);
    }
  };

  const picture = (
    <img
      className={mergeClasses("svg", styles.picture)}
      src={DeviceSeries[series]?.img}
      alt={DeviceSeries[series]?.name}
      style={{ opacity: visible ? 1 : 0 }}
      data-testid="series-picture"
    />
  );
  const connected = device !== null && !device.disconnected;
  const charging = status?.charge_status === "Charging";
  const timestamp = status?.charge_info?.timestamp;

  const pick = (kind: InstallKind) => () => {
    pickAndQueue(kind).catch((error) => {
      frontLog.error("open file dialog failed", error);
      showErrorToast(dispatch, t(error instanceof Error ? error.message : String(error)));
    });
  };

  return (
    <BasePage title={t("nav.device")} action={<NetworkSpeedIndicator />}>
      <div className={styles.body}>
        {device === null ? (
          <div className={mergeClasses(styles.section, styles.empty)}>
            <div className={styles.section}>
              <Text className={styles.name}>{t("device.notConnected")}</Text>
              <AppleButtonWapper>
                <Button icon={<ArrowSwapRegular />} onClick={() => void router.push("/device/switch")}>
                  {t("device.connect")}
                </Button>
              </AppleButtonWapper>
            </div>
            {picture}
          </div>
        ) : (
          <div className={styles.section} style={device.disconnected ? { flexBasis: "100%" } : undefined}>
            {picture}
            <Text className={styles.name} data-testid="device-name">
              {device.name}
            </Text>
            <div className={styles.status} data-testid="device-status">
              <Text>{t(connected ? "device.connected" : "device.disconnected")}</Text>
              {status && (
                <>
                  <Divider vertical style={{ height: 16, flexGrow: 0 }} />
                  <span className={styles.battery} aria-hidden>
                    <span
                      className={styles.batteryFill}
                      style={{
                        display: "block",
                        width: `${Math.max(0, Math.min(100, status.capacity))}%`,
                        background: charging ? tokens.colorPaletteGreenForeground2 : tokens.colorNeutralForeground1,
                      }}
                    />
                  </span>
                  <Text data-testid="battery">{`${status.capacity}%`}</Text>
                  {charging ? (
                    <Text>{t("device.charging")}</Text>
                  ) : (
                    typeof timestamp === "number" && (
                      <Text data-testid="last-charge">
                        {t("device.lastChargePrefix")}
                        {elapsedSince(timestamp, t)}
                        {t("device.lastChargeSuffix")}
                      </Text>
                    )
                  )}
                </>
              )}
            </div>
            <div className={styles.buttons}>
              {device.disconnected && (
                <AppleButtonWapper>
                  <Button
                    icon={reconnecting ? <Spinner size="tiny" /> : <LinkRegular />}
                    disabled={reconnecting}
                    onClick={() => void reconnect()}
                  >
                    {t("device.reconnect")}
                  </Button>
                </AppleButtonWapper>
              )}
              <AppleButtonWapper>
                <Button icon={<ArrowSwapRegular />} onClick={() => void router.push("/device/switch")}>
                  {t("device.switch")}
                </Button>
              </AppleButtonWapper>
            </div>
          </div>
        )}
        {connected && (
          <div className={styles.tiles}>
            <CardButton icon={<AppsRegular />} content={t("device.features.installApp")} secondaryContent={t("device.features.installAppDesc")} onClick={pick(InstallKind.ThirdPartyApp)} />
            <CardButton icon={<ClockArrowDownloadRegular />} content={t("device.features.installWatchface")} secondaryContent={t("device.features.installWatchfaceDesc")} onClick={pick(InstallKind.WatchFace)} />
            <CardButton icon={<BoxMultipleRegular />} content={t("device.features.installFirmware")} secondaryContent={t("device.features.installFirmwareDesc")} onClick={pick(InstallKind.Firmware)} />
            <CardButton icon={<AppsSettingsRegular />} content={t("device.features.manageApps")} secondaryContent={t("device.features.manageAppsDesc")} onClick={() => void router.push("/device/app")} />
            <CardButton icon={<ClockToolboxRegular />} content={t("device.features.manageWatchfaces")} secondaryContent={t("device.features.manageWatchfacesDesc")} onClick={() => void router.push("/device/watchface")} />
            <CardButton icon={<InfoRegular />} content={t("device.features.deviceInfo")} secondaryContent={t("device.features.deviceInfoDesc")} onClick={() => void router.push("/device/info")} />
          </div>
        )}
      </div>
    </BasePage>
  );
}
