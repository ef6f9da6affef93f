import {
  Button,
  Menu,
  MenuButton,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Spinner,
  SplitButton,
  Text,
  makeStyles,
  tokens,
} from "@fluentui/react-components";
import {
  CheckmarkCircle20Filled,
  ChevronLeft24Regular,
  ChevronRight24Regular,
  DismissCircle20Filled,
  Share20Regular,
} from "@fluentui/react-icons";
import { motion } from "framer-motion";
import { QRCodeSVG } from "qrcode.react";
import { type CSSProperties, useEffect, useMemo, useState } from "react";
import { invoke } from "../../bridge";
import resBlack from "../../assets/res-black.svg";
import resIcon from "../../assets/res.svg";
import { BasePage } from "../../components/basePage";
import { useCommandQuery } from "../../device/query";
import { useColorScheme } from "../../frame/color-scheme";
import { frontLog } from "../../frame/front-log";
import { useRouter } from "../../frame/router";
import { useIsNarrow } from "../../frame/useIsNarrow";
import { useI18n } from "../../i18n";
import { CommunityProviders } from "../../providers/community";
import { useDownloadQueue, useInstallQueue } from "../../queue/hooks";
import { makeDownloadTask, queueDownload } from "../../queue/tasks";
import { type Rgb, dominantColour, getContrastSafeCssColor, rgbaCss } from "./colour";
import { type DeviceMapItem, type Manifest, nextQrSize, resourceLink } from "./home-logic";
import { useRemoteImage } from "./remote-image";
import { SafeHtml } from "../../components/SafeHtml";
import { openLinkInBrowser } from "../../lib/sanitize-html";

export { getContrastSafeCssColor } from "./colour";

const BANDBBS_SITE = "https://www.bandbbs.cn";

const useStyles = makeStyles({
  page: { position: "relative", "--bg-color": "var(--colorBrandBackground)", "--fg-color": "var(--colorNeutralForeground1Static)" } as never,
  band: {
    position: "absolute",
    left: 0,
    right: 0,
    top: 0,
    height: "364px",
    backgroundColor: "var(--bg-color)",
    maskImage: "linear-gradient(to bottom, black, transparent)",
    transition: "opacity 0.25s ease",
    pointerEvents: "none",
    zIndex: 0,
  },
  body: { position: "relative", zIndex: 1, display: "flex", flexDirection: "column", gap: "14px", paddingBottom: "96px" },
  head: { display: "flex", alignItems: "center", gap: "12px" },
  icon: { width: "52px", height: "52px", borderRadius: "50%", objectFit: "cover" },
  authors: { display: "flex", gap: "8px", flexWrap: "wrap" },
  buttons: { display: "flex", gap: "8px", flexWrap: "wrap", alignItems: "center" },
  download: {
    minWidth: "180px",
    minHeight: "48px",
    backgroundColor: `color-mix(in srgb, var(--bg-color) 90%, ${tokens.colorNeutralForeground1})`,
    color: "var(--fg-color)",
    borderRadius: tokens.borderRadiusXLarge,
  },
  carousel: { position: "relative", overflow: "hidden", maxWidth: "100%" },
  track: { display: "flex", cursor: "grab" },
  slide: { flex: "0 0 100%", display: "flex", justifyContent: "center" },
  shot: { maxWidth: "320px", maxHeight: "250px", borderRadius: tokens.borderRadiusLarge, objectFit: "contain" },
  arrow: { position: "absolute", top: "50%", transform: "translateY(-50%)" },
  about: { overflowWrap: "anywhere", "& img": { maxWidth: "100%" } } as never,
  grey: { color: tokens.colorNeutralForeground3, padding: "24px" },
  requirement: { display: "flex", alignItems: "center", gap: "6px" },
  qr: { display: "flex", flexDirection: "column", alignItems: "center", gap: "4px", padding: "8px", cursor: "pointer" },
});

type DeviceRecord = { name?: string; codename?: string } | null;

function useDeviceMap(): DeviceMapItem[] {
  const stored = useMemo(() => {
    try {
      const value: unknown = JSON.parse(window.localStorage.getItem("device_map") ?? "null");
      return Array.isArray(value) ? (value as DeviceMapItem[]) : undefined;
    } catch {
      return undefined;
    }
  }, []);
  const query = useCommandQuery<DeviceMapItem[]>({ revalidateOnFocus: false }, "officialprov_get_device_map");
  useEffect(() => {
    if (query.data === undefined) return;
    const text = JSON.stringify(query.data);
    frontLog.info("got device map: " + text);
    try {
      window.localStorage.setItem("device_map", text);
    } catch (error) {
      frontLog.warn("storing the device map failed", error);
    }
  }, [query.data]);
  return Array.isArray(query.data) ? query.data : (stored ?? []);
}

function Carousel({ pictures }: { pictures: string[] }) {
  const styles = useStyles();
  const [index, setIndex] = useState(0);
  const count = pictures.length;
  useEffect(() => {
    if (count < 2) return;
    const timer = window.setInterval(() => setIndex((i) => (i + 1) % count), 5000);
    return () => window.clearInterval(timer);
  }, [count, index]);
  const go = (to: number) => setIndex(((to % count) + count) % count);
  return (
    <div className={styles.carousel}>
      <motion.div
        className={styles.track}
        drag={count > 1 ? "x" : false}
        dragConstraints={{ left: 0, right: 0 }}
        onDragEnd={(_, info) => {
          if (info.offset.x < -60) go(index + 1);
          else if (info.offset.x > 60) go(index - 1);
        }}
        animate={{ x: `-${index * 100}%` }}
        transition={{ duration: 0.4 }}
      >
        {pictures.map((url, i) => (
          <div className={styles.slide} key={i}>
            <Screenshot url={url} alt={`screenshot-${i + 1}`} />
          </div>
        ))}
      </motion.div>
      {count > 1 && (
        <>
          <Button className={styles.arrow} style={{ left: 4 }} shape="circular" icon={<ChevronLeft24Regular />} aria-label="Previous" onClick={() => go(index - 1)} />
          <Button className={styles.arrow} style={{ right: 4 }} shape="circular" icon={<ChevronRight24Regular />} aria-label="Next" onClick={() => go(index + 1)} />
        </>
      )}
    </div>
  );
}

function Screenshot({ url, alt }: { url: string; alt: string }) {
  const styles = useStyles();
  const data = useRemoteImage(url);
  if (data === undefined) return <Spinner size="small" />;
  return <img className={styles.shot} src={data ?? resIcon} alt={alt} draggable={false} />;
}

function Description({ html }: { html: string }) {
  const styles = useStyles();
  return <SafeHtml html={html} className={styles.about} testId="description" />;
}

function DownloadMenuButton({
  manifest,
  provider,
  device,
  iconUrl,
}: {
  manifest: Manifest;
  provider: string;
  device: DeviceRecord;
  iconUrl: string | null | undefined;
}) {
  const styles = useStyles();
  const { t } = useI18n();
  const deviceMap = useDeviceMap();
  const downloads = useDownloadQueue();
  const installs = useInstallQueue();
  const { item } = manifest;
  const forumId = item._bandbbs_ext_resource_id;
  const taskId = forumId !== null && forumId !== undefined ? String(forumId) : String(item.name ?? "");
  const inQueue = downloads.items.some((task) => task.id === taskId) || installs.items.some((task) => task.id === taskId);
  const codes = Object.keys(manifest.downloads ?? {});
  const own = device?.codename;

  const queueFor = (code: string) => {
    // Either queue holding the id means it is on its way already.
    if (inQueue) return;
    const prefix = code !== own ? `(${code}) ` : "";
    const description = prefix + (forumId !== null && forumId !== undefined ? "" : String(item.description ?? ""));
    const picture = iconUrl ?? resIcon;
    const icon = () => <img src={picture} width={40} height={40} alt="" style={{ borderRadius: "50%" }} />;
    queueDownload(makeDownloadTask(taskId, String(item.name ?? ""), provider, code, description, icon));
  };
  const label = (code: string) => deviceMap.find((d) => d.codename === code)?.name ?? code;
  const menu = (
    <MenuPopover>
      <MenuList>
        {codes.map((code) => (
          <MenuItem key={code} onClick={() => queueFor(code)}>
            {label(code)}
          </MenuItem>
        ))}
      </MenuList>
    </MenuPopover>
  );

  if (own && codes.includes(own)) {
    return (
      <Menu positioning="below-end">
        <MenuTrigger disableButtonEnhancement>
          {(triggerProps) => (
            <SplitButton
              className={styles.download}
              appearance="transparent"
              menuButton={{ ...triggerProps, "aria-label": "Other devices" } as never}
              primaryActionButton={{ disabled: inQueue, onClick: () => queueFor(own), "data-testid": "download-main" } as never}
            >
              {inQueue ? t("productInfo.inQueue") : t("common.download")}
            </SplitButton>
          )}
        </MenuTrigger>
        {menu}
      </Menu>
    );
  }
  return (
    <Menu positioning="below-end">
      <MenuTrigger disableButtonEnhancement>
        <MenuButton className={styles.download} appearance="transparent">
          {t("common.download")}
        </MenuButton>
      </MenuTrigger>
      {menu}
    </Menu>
  );
}

function ShareMenuButton({ name, provider }: { name: string; provider: string }) {
  const styles = useStyles();
  const { t } = useI18n();
  const [size, setSize] = useState(128);
  const link = resourceLink(name, provider);
  return (
    <Menu>
      <MenuTrigger disableButtonEnhancement>
        <MenuButton appearance="subtle" icon={<Share20Regular />}>
          {t("common.share")}
        </MenuButton>
      </MenuTrigger>
      <MenuPopover>
        <MenuList>
          <MenuItem onClick={() => void navigator.clipboard?.writeText(link).catch((e) => frontLog.error("copy failed", e))}>
            {t("productInfo.copyLink")}
          </MenuItem>
          <div className={styles.qr} role="button" tabIndex={0} data-testid="share-qr" data-size={size} onClick={() => setSize(nextQrSize)}>
            <QRCodeSVG value={link} size={size} level="L" fgColor={tokens.colorNeutralForeground1} bgColor={tokens.colorNeutralBackground1} />
            <Text size={200}>{t("productInfo.resizeQr")}</Text>
          </div>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

export default function ProductInfoPage() {
  const styles = useStyles();
  const { t } = useI18n();
  const router = useRouter();
  const narrow = useIsNarrow();
  const scheme = useColorScheme();
  const registry = CommunityProviders.useProviders();
  const provider = router.query.provider ?? "";
  const name = router.query.name ?? "";
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [failed, setFailed] = useState(false);
  const [iconUrl, setIconUrl] = useState<string | null | undefined>(undefined);
  const [device, setDevice] = useState<DeviceRecord>(null);
  const [colour, setColour] = useState<Rgb | null>(null);

  useEffect(() => {
    const client = CommunityProviders.get(provider);
    if (!client) return;
    let live = true;
    setManifest(null);
    setFailed(false);
    setIconUrl(undefined);
    setColour(null);
    void (async () => {
      let found: Manifest;
      try {
        found = await client.getItem<Manifest>(name);
        if (!found || typeof found !== "object" || !found.item) throw new Error("product.notFound");
      } catch (error) {
        frontLog.warn(error instanceof Error ? error.message : String(error));
        if (live) setFailed(true);
        return;
      }
      if (!live) return;
      setManifest(found);
      const icon = typeof found.item.icon === "string" ? found.item.icon : "";
      if (/^https?:\/\//i.test(icon)) {
        invoke<string>("image_url_to_base64_data_url", { url: icon }).then(
          (data) => live && setIconUrl(typeof data === "string" ? data : null),
          () => live && setIconUrl(null),
        );
      } else setIconUrl(icon.startsWith("data:") ? icon : null);
      const config = await invoke<{ current_device?: DeviceRecord }>("app_get_config").catch(() => null);
      const code = await invoke<string>("miwear_get_codename").catch(() => null);
      const record = config?.current_device ?? null;
      if (live) setDevice(record ? { ...record, ...(code ? { codename: code } : {}) } : null);
    })();
    return () => {
      live = false;
    };
  }, [provider, name, registry.providers]);

  const colours: CSSProperties = {};
  if (colour) {
    const fg = getContrastSafeCssColor(colour, {
      fg: colour,
      bg: colour,
      threshold: 4.5,
      prefer: [
        { name: "var(--colorNeutralForegroundStaticInverted)", rgb: [255, 255, 255] },
        { name: "var(--colorNeutralForeground1Static)", rgb: [0, 0, 0] },
      ],
    });
    Object.assign(colours, { "--bg-color": rgbaCss(colour), "--fg-color": fg.color });
  }
  const item = manifest?.item;
  const defaultIcon = scheme === "dark" ? resIcon : resBlack;
  const forumId = item?._bandbbs_ext_resource_id;
  const isForum = forumId !== null && forumId !== undefined;
  const codes = Object.keys(manifest?.downloads ?? {});

  return (
    <BasePage title={t("product.detail")} {...(colour ? { arrowColor: rgbaCss(colour) } : {})} className={styles.page} style={colours}>
      <div className={styles.band} style={{ opacity: colour ? (narrow ? 0.25 : 0.35) : 0 }} />
      {failed ? (
        <Text className={styles.grey}>{t("product.notFound")}</Text>
      ) : !manifest || !item ? (
        <Spinner />
      ) : (
        <div className={styles.body}>
          <div className={styles.head}>
            <img
              className={styles.icon}
              src={iconUrl ?? defaultIcon}
              alt=""
              onLoad={(e) => {
                if (!iconUrl) return;
                try {
                  setColour(dominantColour(e.currentTarget));
                } catch (error) {
                  console.error("提取颜色失败：", error);
                }
              }}
            />
            <div>
              <Text as="h2" weight="bold" size={600} block>
                {item.name}
              </Text>
              <div className={styles.authors}>
                {(item.author ?? []).map((a, i) =>
                  a.author_url && a.author_url.trim() !== "" && /^https?:/i.test(a.author_url.trim()) ? (
                    <a
                      key={i}
                      href={a.author_url}
                      target="_blank"
                      rel="noreferrer noopener"
                      onClick={(e) => openLinkInBrowser(e)}
                    >
                      @{a.name}
                    </a>
                  ) : (
                    <Text key={i}>@{a.name}</Text>
                  ),
                )}
              </div>
            </div>
          </div>
          {Array.isArray(item.preview) && <Text>{item.description}</Text>}
          <div className={styles.buttons}>
            <DownloadMenuButton manifest={manifest} provider={provider} device={device} iconUrl={iconUrl} />
            <ShareMenuButton name={name} provider={provider} />
            {isForum && (
              <Button
                appearance="subtle"
                onClick={() =>
                  void invoke("plugin:opener|open_url", { url: `${BANDBBS_SITE}/resources/${forumId}` }).catch((e) =>
                    frontLog.error("open forum page failed", e),
                  )
                }
              >
                {t("productInfo.viewOnBandBBS")}
              </Button>
            )}
          </div>
          {Array.isArray(item.preview) ? (
            <Carousel pictures={item.preview} />
          ) : (
            <section aria-label={t("productInfo.about")}>
              <Text as="h3" weight="semibold" size={500} block>
                {t("productInfo.about")}
              </Text>
              <Description html={String(item.description ?? "")} />
            </section>
          )}
          {device?.codename && !isForum && (
            <section aria-label={t("productInfo.deviceRequirements")} data-testid="requirements">
              <Text as="h3" weight="semibold" size={500} block>
                {t("productInfo.deviceRequirements")}
              </Text>
              {codes.includes(device.codename) ? (
                <div className={styles.requirement}>
                  <CheckmarkCircle20Filled color={tokens.colorPaletteGreenForeground1} />
                  <Text>{t("productInfo.compatible") + " " + (device.name ?? "")}</Text>
                </div>
              ) : (
                <div className={styles.requirement}>
                  <DismissCircle20Filled color={tokens.colorPaletteRedForeground1} />
                  <Text>
                    {t("productInfo.incompatible") + " " + (device.name ?? "") + " " + t("productInfo.incompatibleSuffix")}
                  </Text>
                </div>
              )}
              <Text>{t("productInfo.otherVersions")}</Text>
            </section>
          )}
        </div>
      )}
    </BasePage>
  );
}
