import {
  Button,
  Caption1,
  Dialog,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Input,
  Skeleton,
  SkeletonItem,
  Spinner,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from "@fluentui/react-components";
import {
  ChevronLeft24Regular,
  ChevronRight24Regular,
  Dismiss24Regular,
  PlugConnected24Regular,
  Search24Regular,
} from "@fluentui/react-icons";
import { m } from "framer-motion";
import { type CSSProperties, useCallback, useEffect, useRef, useState } from "react";
import useSWRInfinite from "swr/infinite";
import { invoke } from "../../bridge";
import { BasePage } from "../../components/basePage";
import { Dropdown } from "../../components/dropdown";
import { useCommandQuery } from "../../device/query";
import { useAnimatedRouter } from "../../frame/animated-router";
import { frontLog } from "../../frame/front-log";
import { useColorScheme } from "../../frame/color-scheme";
import { useIsNarrow } from "../../frame/useIsNarrow";
import { useI18n } from "../../i18n";
import { CommunityProviders } from "../../providers/community";
import resBlack from "../../assets/res-black.svg";
import resIcon from "../../assets/res.svg";
import { type Rgb, dominantColour, relativeLuminance, rgbaCss } from "./colour";
import {
  type Banner,
  type Item,
  PAGE_SIZE,
  PROVIDER_KEY,
  bannerTarget,
  chooseProvider,
  detailRoute,
  hangsBracket,
  hashWithSearch,
  itemKey,
  pageKey,
  searchFromHash,
  splitPageKey,
  stateText,
} from "./home-logic";
import { useRemoteImage } from "./remote-image";

const useStyles = makeStyles({
  content: { display: "flex", flexDirection: "column", gap: "16px", paddingBottom: "96px" },
  carousel: { position: "relative", maxWidth: "748px", width: "100%", margin: "0 auto", overflow: "hidden" },
  track: { display: "flex", cursor: "grab" },
  slide: { flex: "0 0 100%", display: "flex", justifyContent: "center" },
  banner: {
    position: "relative",
    width: "100%",
    maxWidth: "748px",
    aspectRatio: "541 / 249",
    borderRadius: tokens.borderRadiusXLarge,
    overflow: "hidden",
    backgroundColor: tokens.colorNeutralBackground3,
  },
  bannerBg: { position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover" },
  bannerShade: { position: "absolute", inset: 0 },
  bannerText: {
    position: "absolute",
    left: "6%",
    top: "50%",
    transform: "translateY(-50%)",
    maxWidth: "45%",
    display: "flex",
    flexDirection: "column",
    gap: "6px",
    cursor: "pointer",
  },
  bannerFg: { position: "absolute", right: "4%", top: "10%", height: "80%", maxWidth: "45%", objectFit: "contain" },
  arrow: { position: "absolute", top: "50%", transform: "translateY(-50%)", zIndex: 1 },
  dots: { display: "flex", justifyContent: "center", gap: "6px", marginTop: "6px" },
  dot: { width: "8px", height: "8px", borderRadius: "4px", border: "none", padding: 0, backgroundColor: tokens.colorNeutralStroke1 },
  dotOn: { backgroundColor: tokens.colorBrandBackground },
  listHead: { display: "flex", alignItems: "center", justifyContent: "space-between" },
  grid: {
    display: "grid",
    gap: "12px",
    gridTemplateColumns: "repeat(auto-fill, minmax(10em, 1fr))",
    "@media (min-width: 48em)": { gridTemplateColumns: "repeat(auto-fill, minmax(16em, 1fr))" },
  },
  card: {
    display: "flex",
    flexDirection: "column",
    gap: "6px",
    padding: "10px",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackground1,
    cursor: "pointer",
    textAlign: "left",
    border: "none",
    color: "inherit",
    minWidth: 0,
    ":hover": { backgroundColor: tokens.colorNeutralBackground1Hover },
  },
  preview: { width: "100%", aspectRatio: "3 / 2", objectFit: "cover", borderRadius: tokens.borderRadiusLarge },
  previewHolder: { width: "100%", aspectRatio: "3 / 2", borderRadius: tokens.borderRadiusLarge, backgroundColor: tokens.colorNeutralBackground3 },
  iconRow: { display: "flex", alignItems: "center", justifyContent: "space-between", gap: "8px" },
  icon: { width: "48px", height: "48px", borderRadius: "50%", objectFit: "cover" },
  name: { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  hang: { textIndent: "-0.6em" },
  type: { display: "flex", alignItems: "center", gap: "4px", opacity: 0.75 },
  center: { display: "flex", flexDirection: "column", alignItems: "center", gap: "8px", padding: "16px" },
  search: {
    position: "fixed",
    top: "12px",
    right: "12px",
    width: "calc(100% - 24px)",
    maxWidth: "468px",
    zIndex: 900,
    padding: "10px",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow16,
  },
  stateRow: { display: "flex", justifyContent: "space-between", gap: "16px", padding: "4px 0" },
  panel: {
    position: "fixed",
    zIndex: 950,
    overflow: "hidden",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackground2,
    padding: "0 12px",
  },
});

function reduceMotion(): boolean {
  try {
    return window.localStorage.getItem("fkWebkit") === "true";
  } catch {
    return false;
  }
}

function storedProvider(): string | null {
  try {
    return window.localStorage.getItem(PROVIDER_KEY);
  } catch {
    return null;
  }
}

function storeProvider(name: string): void {
  try {
    window.localStorage.setItem(PROVIDER_KEY, name);
  } catch (error) {
    frontLog.warn("storing the provider failed", error);
  }
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function openInBrowser(url: string) {
  invoke("plugin:opener|open_url", { url }).catch((error) => frontLog.error("open url failed", error));
}

function BannerCard({ banner }: { banner: Banner }) {
  const styles = useStyles();
  const narrow = useIsNarrow();
  const router = useAnimatedRouter();
  const background = useRemoteImage(banner.background);
  const fgSource = typeof banner.foreground === "object" ? banner.foreground?.src : banner.foreground;
  const foreground = useRemoteImage(fgSource);
  const [colour, setColour] = useState<Rgb | null>(null);
  const c: Rgb = colour ?? [255, 255, 255];
  const dark = colour !== null && relativeLuminance(colour) <= 0.5;
  const text: CSSProperties = { color: dark ? "white" : "black" };
  const press = () => {
    const target = bannerTarget(banner.button?.url);
    if (!target) return;
    if ("route" in target) void router.push(target.route).catch(() => {});
    else openInBrowser(target.browser);
  };
  return (
    <div className={styles.banner} data-testid="banner">
      {background && (
        <img
          className={styles.bannerBg}
          src={background}
          alt=""
          draggable={false}
          onLoad={(e) => {
            try {
              setColour(dominantColour(e.currentTarget));
            } catch (error) {
              console.error("提取颜色失败：", error);
            }
          }}
        />
      )}
      <div
        className={styles.bannerShade}
        style={{ background: `linear-gradient(to right, ${rgbaCss(c, 0.9)} 25%, ${rgbaCss(c, 0.25)} 50%, transparent)` }}
      />
      <img className={styles.bannerFg} src={foreground ?? resIcon} alt="" draggable={false} />
      <div className={styles.bannerText} onClick={press} role="link" tabIndex={0}>
        <Text weight="bold" size={600} style={text}>
          {banner.title}
        </Text>
        <Text style={text}>{banner.description}</Text>
        {!narrow && banner.button?.text ? (
          <Button appearance="primary" shape="circular" onClick={(e) => (e.stopPropagation(), press())}>
            {banner.button.text}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function BannerCarousel() {
  const styles = useStyles();
  const { t } = useI18n();
  const narrow = useIsNarrow();
  const query = useCommandQuery<Banner[]>({ keepPreviousData: true, revalidateOnFocus: false }, "officialprov_get_banners");
  const [index, setIndex] = useState(0);

  let banners: Banner[];
  if (query.error !== undefined) banners = [{ title: t("banner.loadFailed.title"), description: errorText(query.error) }];
  else if (query.data === undefined && query.isLoading) banners = [];
  else if (!Array.isArray(query.data) || query.data.length === 0)
    banners = [{ title: t("banner.noBanners.title"), description: t("banner.noBanners.description") }];
  else banners = query.data;
  const count = banners.length;

  useEffect(() => {
    if (count < 2) return;
    const timer = window.setInterval(() => setIndex((i) => (i + 1) % count), 5000);
    return () => window.clearInterval(timer);
  }, [count, index]);
  useEffect(() => {
    if (index >= count && count > 0) setIndex(0);
  }, [index, count]);

  if (query.data === undefined && query.isLoading && query.error === undefined) {
    return (
      <Skeleton className={styles.carousel} aria-label={t("banner.loading")}>
        <SkeletonItem style={{ aspectRatio: "541 / 249", height: "auto", borderRadius: 12 }} />
        <SkeletonItem style={{ height: 8, marginTop: 6 }} />
      </Skeleton>
    );
  }
  const go = (to: number) => setIndex(Math.max(0, Math.min(count - 1, to)));
  return (
    <div className={styles.carousel} aria-roledescription="carousel">
      <m.div
        className={styles.track}
        drag={count > 1 ? "x" : false}
        dragConstraints={{ left: 0, right: 0 }}
        dragElastic={0.3}
        onDragEnd={(_, info) => {
          if (info.offset.x < -60) go(index + 1);
          else if (info.offset.x > 60) go(index - 1);
        }}
        animate={{ x: `-${index * 100}%` }}
        transition={{ duration: 0.4, ease: "easeOut" }}
      >
        {banners.map((banner, i) => (
          <div className={styles.slide} key={i} aria-hidden={i !== index}>
            <BannerCard banner={banner} />
          </div>
        ))}
      </m.div>
      {count > 1 && !narrow && index > 0 && (
        <Button className={styles.arrow} style={{ left: 8 }} shape="circular" icon={<ChevronLeft24Regular />} aria-label="Previous" onClick={() => go(index - 1)} />
      )}
      {count > 1 && !narrow && index < count - 1 && (
        <Button className={styles.arrow} style={{ right: 8 }} shape="circular" icon={<ChevronRight24Regular />} aria-label="Next" onClick={() => go(index + 1)} />
      )}
      {count > 1 && (
        <div className={styles.dots}>
          {banners.map((_, i) => (
            <button
              type="button"
              key={i}
              className={mergeClasses(styles.dot, i === index && styles.dotOn)}
              aria-label={`${i + 1}`}
              aria-current={i === index}
              onClick={() => go(i)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

const TYPE_KEYS: Record<string, string> = {
  quickapp: "resourceType.quickapp",
  watchface: "resourceType.watchface",
  firmware: "resourceType.firmware",
};

function CommunityWatchfaceCard({ item, position, onOpen }: { item: Item; position: number; onOpen: (el: HTMLElement) => void }) {
  const styles = useStyles();
  const { t } = useI18n();
  const scheme = useColorScheme();
  const hasPreview = Array.isArray(item.preview);
  const preview = useRemoteImage(hasPreview ? item.preview?.[0] : undefined);
  const icon = useRemoteImage(hasPreview ? undefined : item.icon);
  const [failed, setFailed] = useState(false);
  const name = String(item.name ?? "");
  const still = reduceMotion();
  const typeLabel = item.restype ? (TYPE_KEYS[item.restype] ? t(TYPE_KEYS[item.restype]!) : "") : null;
  const defaultIcon = scheme === "dark" ? resIcon : resBlack;
  return (
    <m.button
      type="button"
      className={styles.card}
      data-testid="resource-card"
      initial={{ opacity: 0, y: still ? 0 : 20 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3, delay: 0.05 * position }}
      onClick={(e) => onOpen(e.currentTarget)}
    >
      {hasPreview ? (
        preview === undefined ? (
          <div className={styles.previewHolder} />
        ) : (
          <img className={styles.preview} src={failed || preview === null ? resIcon : preview} alt="" onError={() => setFailed(true)} />
        )
      ) : (
        <div className={styles.iconRow}>
          <img className={styles.icon} src={icon ?? defaultIcon} alt="" />
          {item._bandbbs_ext_supported_device ? <Caption1>{item._bandbbs_ext_supported_device}</Caption1> : null}
        </div>
      )}
      <Text weight="semibold" className={mergeClasses(styles.name, hangsBracket(name) && styles.hang)}>
        {name}
      </Text>
      {typeLabel !== null && <Caption1 className={styles.type}>{typeLabel}</Caption1>}
    </m.button>
  );
}

type Registry = ReturnType<typeof CommunityProviders.useProviders>;

// A page's key, and how many refreshes of the provider it was asked after: a refresh reorders the listing, so
// the list starts again from its first page under the new order rather than mixing pages of two orders.
type PageRequest = readonly [string, number];

async function fetchResourcePage(key: string): Promise<Item[]> {
  const { provider, page, search, size } = splitPageKey(key);
  const client = CommunityProviders.get(provider);
  if (!client) throw new Error("Provider not found");
  const items = await client.getPage<Item[]>(page, size, { filter: search });
  return Array.isArray(items) ? items : [];
}

const PAGING = {
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  revalidateFirstPage: false,
  revalidateIfStale: false,
  shouldRetryOnError: false,
};

type Panel = { rect: DOMRect; to: string; grown: boolean };

function ResourceList({ registry, search }: { registry: Registry; search: string }) {
  const styles = useStyles();
  const { t } = useI18n();
  const narrow = useIsNarrow();
  const router = useAnimatedRouter();
  const [chosen, setChosen] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const last = useRef<{ provider: string | null; search: string }>({ provider: null, search });

  const getKey = useCallback(
    (index: number, previous: Item[] | null) => {
      if (chosen === null) return null;
      if (previous && previous.length < PAGE_SIZE) return null;
      return [pageKey(chosen, index, search), generation] as PageRequest;
    },
    [chosen, search, generation],
  );
  const pages = useSWRInfinite<Item[]>(getKey, ([key]: PageRequest) => fetchResourcePage(key), PAGING);
  const { data, error, isValidating, size, setSize } = pages;

  const choose = useCallback(
    (name: string) => {
      storeProvider(name);
      const previous = last.current;
      last.current = { provider: name, search };
      setChosen(name);
      // Only a refresh finished: the listing has a new order. A new first key starts from the first page.
      if (previous.provider === name && previous.search === search) setGeneration((g) => g + 1);
    },
    [search],
  );

  useEffect(() => {
    if (registry.providers.length === 0) return;
    const client = chooseProvider(registry.providers, registry.errors, storedProvider());
    if (client) choose(client.name);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [registry.providers, registry.lastUpdated, search]);

  const lastPage = data?.[data.length - 1];
  const hasMore = chosen === null || lastPage === undefined || lastPage.length >= PAGE_SIZE || (data?.length ?? 0) < size;
  const loadingRow = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const row = loadingRow.current;
    if (!row || isValidating || !hasMore || chosen === null || error !== undefined) return;
    const watch = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        watch.disconnect();
        void setSize((s) => s + 1);
      }
    });
    watch.observe(row);
    return () => watch.disconnect();
  }, [data, isValidating, hasMore, chosen, error, setSize]);

  const [panel, setPanel] = useState<Panel | null>(null);
  const open = (item: Item, el: HTMLElement) => {
    if (chosen === null) return;
    setPanel({ rect: el.getBoundingClientRect(), to: detailRoute(itemKey(item, chosen), chosen), grown: false });
    requestAnimationFrame(() => requestAnimationFrame(() => setPanel((p) => (p ? { ...p, grown: true } : p))));
  };
  const finished = useRef(false);
  useEffect(() => {
    if (!panel?.grown) return;
    finished.current = false;
    const go = () => {
      if (finished.current) return;
      finished.current = true;
      void router.pushWithoutAnimation(panel.to).catch(() => {});
    };
    // The growth ends the opening; the timer covers a growth that was never painted.
    const timer = window.setTimeout(go, 450);
    const el = document.querySelector("[data-testid='open-panel']");
    el?.addEventListener("transitionend", go, { once: true });
    return () => {
      window.clearTimeout(timer);
      el?.removeEventListener("transitionend", go);
    };
  }, [panel, router]);

  const names = registry.providers.map((c) => c.name);
  const chosenIndex = chosen === null ? 0 : Math.max(0, names.indexOf(chosen));
  const placeholders = registry.loading || (isValidating && !data?.length);

  let body;
  if (placeholders) {
    body = (
      <div className={styles.grid}>
        {Array.from({ length: 6 }, (_, i) => (
          <Skeleton key={i} data-testid="card-placeholder">
            <SkeletonItem style={{ height: narrow ? 195 : 246, borderRadius: 12 }} />
          </Skeleton>
        ))}
      </div>
    );
  } else if (error !== undefined) {
    body = (
      <div className={styles.center}>
        <Text>{t(errorText(error))}</Text>
        <Button disabled={registry.loading} onClick={() => void CommunityProviders.refreshAll()}>
          {registry.loading ? t("home.loading") : t("home.retry")}
        </Button>
      </div>
    );
  } else if (!data || data.length === 0) {
    body = <Text className={styles.center}>{t("home.none")}</Text>;
  } else {
    body = (
      <div className={styles.grid}>
        {data.flatMap((page, p) =>
          page.map((item, i) => (
            <CommunityWatchfaceCard key={`${p}-${i}-${item.name ?? ""}`} item={item} position={i} onOpen={(el) => open(item, el)} />
          )),
        )}
      </div>
    );
  }

  const grownStyle: CSSProperties = panel?.grown
    ? { left: narrow ? 0 : 70, top: 0, width: narrow ? "100vw" : "calc(100vw - 70px)", height: "100vh", borderRadius: 0 }
    : {};
  return (
    <section className="homeApplist" aria-label={t("home.appList")}>
      <div className={styles.listHead}>
        <Text weight="semibold" size={500}>
          {t("home.appList")}
        </Text>
        {names.length > 0 && (
          <Dropdown
            items={names.map((n) => "providerName." + n)}
            defaultValue={chosenIndex}
            onValueChange={(i) => {
              const name = names[i];
              if (name !== undefined) choose(name);
            }}
          />
        )}
      </div>
      {body}
      {hasMore && error === undefined && (
        <div ref={loadingRow} className={styles.center} data-testid="loading-more">
          <Spinner size="tiny" label={t("home.loadingMore")} />
        </div>
      )}
      {!hasMore && !isValidating && error === undefined && <Caption1 className={styles.center}>{t("home.bottom")}</Caption1>}
      {panel && (
        <div
          data-testid="open-panel"
          className={styles.panel}
          style={{
            left: panel.rect.left,
            top: panel.rect.top,
            width: panel.rect.width,
            height: panel.rect.height,
            transition: panel.grown ? "all 0.3s cubic-bezier(.5,-.1,0,1)" : "none",
            ...grownStyle,
          }}
        >
          <BasePage title={t("product.detail")} />
        </div>
      )}
    </section>
  );
}

function ProviderStatusDialog({ registry, open, onClose }: { registry: Registry; open: boolean; onClose: () => void }) {
  const styles = useStyles();
  const { t } = useI18n();
  const [states, setStates] = useState<Record<string, string>>({});

  // Polled while the page is shown, whether the dialog is open or not.
  useEffect(() => {
    const clients = registry.providers;
    if (clients.length === 0) return;
    let live = true;
    const poll = () => {
      void Promise.all(
        clients.map((c) =>
          c.getState().then(
            (s) => [c.name, stateText(s)] as const,
            (error: unknown) => {
              frontLog.error("Get state failed", error);
              return [c.name, "Error"] as const;
            },
          ),
        ),
      ).then((answers) => live && setStates(Object.fromEntries(answers)));
    };
    poll();
    const timer = window.setInterval(poll, 2000);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [registry.providers]);

  return (
    <Dialog open={open} onOpenChange={(_, d) => !d.open && onClose()}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle
            action={<Button appearance="subtle" aria-label="Close" icon={<Dismiss24Regular />} onClick={onClose} />}
          >
            {t("providerDialog.title")}
          </DialogTitle>
          <DialogContent>
            {registry.providers.length === 0 ? (
              <Spinner label={t("common.loading")} />
            ) : (
              registry.providers.map((c) => (
                <div key={c.name} className={styles.stateRow} data-testid="provider-state">
                  <Text weight="semibold">{c.name}</Text>
                  <Text>{states[c.name] ?? t("common.loading")}</Text>
                </div>
              ))
            )}
            <Button appearance="primary" style={{ marginTop: 12 }} onClick={() => void CommunityProviders.refreshAll()}>
              {t("common.refreshAll")}
            </Button>
          </DialogContent>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}

function SearchOverlay({ initial, onApply, onClose }: { initial: string; onApply: (text: string) => void; onClose: () => void }) {
  const styles = useStyles();
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  const closing = useRef(false);
  return (
    <div className={styles.search}>
      <Input
        autoFocus
        style={{ width: "100%" }}
        placeholder={t("home.search")}
        aria-label={t("home.search")}
        value={text}
        contentBefore={<Search24Regular />}
        onChange={(_, d) => setText(d.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") onApply(text);
          if (e.key === "Escape") {
            closing.current = true;
            onClose();
          }
        }}
        onBlur={() => {
          if (closing.current) return;
          onApply(text);
          if (text === "") onClose();
        }}
      />
    </div>
  );
}

export default function CommunityHome() {
  const styles = useStyles();
  const { t } = useI18n();
  const registry = CommunityProviders.useProviders();
  const [search, setSearch] = useState(() => searchFromHash(window.location.hash));
  const [searching, setSearching] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);

  const apply = (text: string) => {
    setSearch(text);
    const { pathname, search: query, hash } = window.location;
    window.history.replaceState(window.history.state, "", pathname + query + hashWithSearch(hash, text));
  };

  return (
    <BasePage
      title={t("home.title")}
      action={
        <span>
          <Button appearance="subtle" icon={<PlugConnected24Regular />} aria-label={t("providerDialog.title")} onClick={() => setStatusOpen(true)} />
          <Button appearance="subtle" icon={<Search24Regular />} aria-label={t("home.search")} onClick={() => setSearching(true)} />
        </span>
      }
    >
      <div className={styles.content}>
        <BannerCarousel />
        <ResourceList registry={registry} search={search} />
      </div>
      <ProviderStatusDialog registry={registry} open={statusOpen} onClose={() => setStatusOpen(false)} />
      {searching && <SearchOverlay initial={search} onApply={apply} onClose={() => setSearching(false)} />}
    </BasePage>
  );
}
