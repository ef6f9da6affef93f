import { Button, ProgressBar, Skeleton, SkeletonItem, Text, makeStyles, tokens } from "@fluentui/react-components";
import { ArrowClockwiseRegular } from "@fluentui/react-icons";
import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, invoke } from "../../bridge";
import { AppleButtonWapper } from "../../components/appleButtonWapper";
import { BasePage } from "../../components/basePage";
import { EmptyStatePicture } from "../../components/EmptyState";
import { type ConnectableDevice, DeviceConnectCard } from "../../device/DeviceConnectCard";
import { frontLog } from "../../frame/front-log";
import { showErrorToast, useAppToast } from "../../frame/toast";
import { useIsNarrow } from "../../frame/useIsNarrow";
import { useI18n } from "../../i18n";

type BTDeviceInfo = { name?: string; addr?: string };
const SCAN_MS = 15000;

const useStyles = makeStyles({
  columns: { display: "flex", flexDirection: "row", padding: "0 6px", gap: 0, minHeight: 0 },
  stacked: { flexDirection: "column" },
  paired: { flex: "1 1 0", minWidth: 0, paddingRight: "20px", borderRight: `1px solid color-mix(in srgb, ${tokens.colorBrandForegroundInverted} 15%, transparent)` },
  scan: { flex: "1 1 0", minWidth: 0, paddingLeft: "20px" },
  narrowCol: { padding: 0, border: "none" },
  head: { display: "flex", alignItems: "center", justifyContent: "space-between", margin: "6px 0" },
  bar: { transition: "opacity 0.3s", height: "2px" },
  spin: { transition: "transform 0.5s" },
  empty: { display: "flex", flexDirection: "column", alignItems: "center", gap: "8px", padding: "20px 0" },
  skeleton: { height: "60px", marginBottom: "5px", borderRadius: tokens.borderRadiusXLarge, opacity: 0.6 },
});

export default function DeviceSwitch() {
  const styles = useStyles();
  const { t } = useI18n();
  const dispatch = useAppToast();
  const narrow = useIsNarrow(767);
  const [paired, setPaired] = useState<ConnectableDevice[]>([]);
  const [connectedIndex, setConnectedIndex] = useState(-1);
  const [refresh, setRefresh] = useState(0);
  const [scanList, setScanList] = useState<BTDeviceInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const pairedRef = useRef<ConnectableDevice[]>([]);
  // The scan list's current life: its channel's messages count only while it is the current one.
  const life = useRef(0);
  const timer = useRef<number | undefined>(undefined);
  const texts = useRef({ t, dispatch });
  texts.current = { t, dispatch };

  const onComplete = useCallback(() => setRefresh((n) => n + 1), []);

  // Paired list and the connected one among them.
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const config = await invoke<{ paired_devices?: ConnectableDevice[] }>("app_get_config");
        if (!live) return;
        pairedRef.current = config?.paired_devices ?? [];
        setPaired(pairedRef.current);
      } catch (error) {
        frontLog.error("get saved error", error);
        showErrorToast(texts.current.dispatch, texts.current.t("switchDevice.getSavedFailed"));
      }
      let addr: string | undefined;
      try {
        addr = (await invoke<{ addr?: string } | null>("miwear_get_state"))?.addr;
      } catch {
        addr = undefined;
      }
      if (live) setConnectedIndex(addr ? pairedRef.current.findIndex((d) => d.addr === addr) : -1);
    })();
    return () => {
      live = false;
    };
  }, [refresh]);

  const startScan = useCallback(async () => {
    const mine = life.current;
    try {
      const allowed = await invoke<boolean>("plugin:blec|check_permissions");
      if (allowed) frontLog.info("蓝牙权限正常");
      else frontLog.warn("蓝牙权限未授予");
    } catch (error) {
      frontLog.error("蓝牙设备不存在", error);
    }
    if (mine !== life.current) return;
    const cb = new Channel<BTDeviceInfo[] | null>((list) => {
      if (mine !== life.current) return;
      const pairedAddrs = new Set(pairedRef.current.map((d) => d.addr));
      setScanList((Array.isArray(list) ? list : []).filter((d) => !!d?.name && !pairedAddrs.has(String(d.addr))));
    });
    setScanning(true);
    window.clearTimeout(timer.current);
    try {
      await invoke("miwear_scan", { cb });
      if (mine === life.current) timer.current = window.setTimeout(() => setScanning(false), SCAN_MS);
    } catch (error) {
      frontLog.error("扫描出错", error);
      if (mine !== life.current) return;
      setScanning(false);
      showErrorToast(texts.current.dispatch, texts.current.t("switchDevice.scanFailed"));
    }
  }, []);

  // The scan list's life: starts with the page and at every refresh, ends with a stop of the scan.
  useEffect(() => {
    const mine = ++life.current;
    setScanList([]);
    setScanning(false);
    (async () => {
      let state: unknown = null;
      try {
        state = await invoke("miwear_get_state");
      } catch {
        state = null;
      }
      if (mine === life.current && !state) void startScan();
    })();
    return () => {
      if (life.current === mine) life.current++;
      window.clearTimeout(timer.current);
      invoke("miwear_stop_scan").catch(() => {});
      frontLog.info("扫描停止");
    };
  }, [refresh, startScan]);

  const pairedColumn = (
    <div className={narrow ? styles.narrowCol : styles.paired}>
      {!narrow && (
        <div className={styles.head}>
          <Text weight="semibold">{t("switchDevice.savedDevices")}</Text>
        </div>
      )}
      {paired.length === 0 ? (
        <div className={styles.empty}>
          <EmptyStatePicture alt={t("switchDevice.noDeviceFoundPicture")} />
          <Text>{t("switchDevice.noSavedDevices")}</Text>
        </div>
      ) : (
        <div data-testid="paired-list">
          {paired.map((device, i) => (
            <DeviceConnectCard key={`${refresh}-${device.addr}`} device={device} saved connected={i === connectedIndex} onComplete={onComplete} />
          ))}
        </div>
      )}
    </div>
  );

  const scanColumn = (
    <div className={narrow ? styles.narrowCol : styles.scan}>
      <ProgressBar className={styles.bar} style={{ opacity: scanning ? 1 : 0 }} thickness="medium" aria-hidden={!scanning} />
      <div className={styles.head}>
        <Text weight="semibold">{t("switchDevice.scanAndAdd")}</Text>
        <AppleButtonWapper padding={5}>
          <Button
            appearance="transparent"
            aria-label="Refresh"
            disabled={scanning}
            onClick={() => void startScan()}
            icon={<ArrowClockwiseRegular className={styles.spin} style={{ transform: scanning ? "rotate(360deg)" : "none" }} />}
          />
        </AppleButtonWapper>
      </div>
      {scanList.length === 0 && !scanning ? (
        <div className={styles.empty} data-testid="scan-empty">
          <EmptyStatePicture alt={t("switchDevice.noDeviceFoundPicture")} />
          <Text>{t("switchDevice.scanNotFound")}</Text>
        </div>
      ) : scanList.length === 0 ? (
        <Skeleton aria-label="Scaning Devices">
          {[0, 1, 2].map((i) => (
            <SkeletonItem key={i} className={styles.skeleton} />
          ))}
        </Skeleton>
      ) : (
        <div data-testid="scan-list">
          {scanList.map((d) => (
            <DeviceConnectCard
              key={`${refresh}-${d.addr}`}
              device={{ name: String(d.name), addr: String(d.addr) }}
              saved={false}
              connected={false}
              onComplete={onComplete}
            />
          ))}
        </div>
      )}
    </div>
  );

  return (
    <BasePage title={t("switchDevice.title")}>
      <div className={narrow ? `${styles.columns} ${styles.stacked}` : styles.columns}>
        {pairedColumn}
        {scanColumn}
      </div>
    </BasePage>
  );
}
