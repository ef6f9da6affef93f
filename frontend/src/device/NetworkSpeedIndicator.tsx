import { InfoLabel } from "@fluentui/react-components";
import { ArrowDownRegular, ArrowUpRegular } from "@fluentui/react-icons";
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { useI18n } from "../i18n";
import { formatBytes } from "./format";

type NetWorkSpeed = { write: number; read: number };

/** The network-sharing speed: nothing until the first report, then the last one received. */
export function NetworkSpeedIndicator() {
  const { t } = useI18n();
  const [speed, setSpeed] = useState<NetWorkSpeed | null>(null);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let stopped = false;
    listen<NetWorkSpeed>("network-speed", ({ payload }) =>
      setSpeed({ write: Number(payload?.write ?? 0), read: Number(payload?.read ?? 0) }),
    )
      .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      stopped = true;
      stop?.();
    };
  }, []);
  if (!speed) return null;
  // What the watch reads is what it uploads through us, and what we write is its download.
  return (
    <InfoLabel info={t("device.networkProxyInfo")} data-testid="network-speed">
      <span style={{ display: "inline-flex", alignItems: "center", gap: 4 }}>
        {formatBytes(speed.read)}/s
        <ArrowUpRegular aria-label="upload" />
        {formatBytes(speed.write)}/s
        <ArrowDownRegular aria-label="download" />
      </span>
    </InfoLabel>
  );
}
