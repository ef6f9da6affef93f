import { Button, Caption1, Persona, Spinner, Text, makeStyles, mergeClasses, tokens } from "@fluentui/react-components";
import {
  ArrowDownload20Regular,
  ArrowSync20Regular,
  Checkmark20Regular,
  ClipboardTextLtr24Regular,
  Clock24Regular,
  ErrorCircle20Regular,
  Info24Regular,
  PeopleTeam24Regular,
} from "@fluentui/react-icons";
import { useEffect, useMemo, useRef, useState } from "react";
import avatar1 from "../../assets/about/avatar-1.svg";
import avatar2 from "../../assets/about/avatar-2.svg";
import avatar3 from "../../assets/about/avatar-3.svg";
import avatar4 from "../../assets/about/avatar-4.svg";
import avatar5 from "../../assets/about/avatar-5.svg";
import logoMark from "../../assets/about/logo-mark.svg";
import logoName from "../../assets/about/logo-name.svg";
import sunPicture from "../../assets/about/sun.svg";
import { invoke } from "../../bridge";
import { BasePage } from "../../components/basePage";
import { useIsNarrow } from "../../frame/useIsNarrow";
import { useI18n } from "../../i18n";
import { PRODUCT_SITE_URL } from "../../lib/site";
import {
  CLICK_START,
  type ClickState,
  type Handle,
  SUN_AFTER,
  type UpdateState,
  clickVersion,
  handleText,
  isNewer,
} from "./about-logic";
import { openExternal } from "./open-external";

type BuildInfo = { VERSION: string; BUILD_TIME: string; GIT_COMMIT_HASH: string; BUILD_USER: string };
type Shown = BuildInfo & { buildDate: string };

const TEAM: readonly { handle: Handle; role: string; avatar: string }[] = [
  { handle: { prefix: "L", letter: ["u", "U"], suffix: "mio" }, role: "about.roles.nativeFrontend", avatar: avatar1 },
  { handle: { prefix: "Orv", letter: ["a", "A"], suffix: "ne" }, role: "about.roles.native", avatar: avatar2 },
  { handle: { prefix: "Pip", letter: ["o", "O"], suffix: "" }, role: "about.roles.nativeFrontend", avatar: avatar3 },
  { handle: { prefix: "Sel", letter: ["e", "E"], suffix: "na" }, role: "about.roles.designerFrontend", avatar: avatar4 },
  { handle: { prefix: "T", letter: ["a", "A"], suffix: "rvik" }, role: "about.roles.native", avatar: avatar5 },
];

const NEWEST_SHOWN_MS = 2000;
const EXPLOSION_DELAY_MS = 100;

const useStyles = makeStyles({
  logos: { position: "relative", width: "268px", height: "164px", margin: "24px auto 48px" },
  logo: { position: "absolute", left: 0, top: "18px", width: "268px", height: "128px" },
  boom: { position: "absolute", left: 0, top: "-90px", width: "268px", height: "268px", zIndex: 2, pointerEvents: "none" },
  sun: { position: "absolute", left: 0, top: "18px", width: "268px", height: "128px", pointerEvents: "none", zIndex: 1 },
  grid: { display: "grid", gridTemplateColumns: "1fr 1fr", gap: "10px" },
  oneColumn: { gridTemplateColumns: "1fr" },
  section: { display: "flex", flexDirection: "column", gap: "8px", padding: "16px" },
  found: { backgroundColor: tokens.colorBrandBackground, color: tokens.colorNeutralForegroundOnBrand },
  row: { display: "flex", alignItems: "center", gap: "8px" },
  versionRow: { display: "flex", alignItems: "center", gap: "12px", flexWrap: "wrap" },
  version: { fontSize: "20px", fontWeight: 600, cursor: "default", userSelect: "none" },
  update: {
    minWidth: 0,
    maxHeight: "16px",
    fontSize: "14px",
    borderRadius: 0,
    borderLeft: "2px solid color-mix(in srgb, currentColor 40%, transparent)",
    paddingLeft: "12px",
    color: "inherit",
  },
  team: { display: "flex", flexDirection: "column", gap: "12px" },
  build: { marginTop: "auto", opacity: 0.6, fontSize: "12px", wordBreak: "break-all" },
  caption: { textAlign: "center", opacity: 0.6, margin: "24px 0" },
});

function localTime(rfc3339: string): string {
  const at = new Date(rfc3339);
  return Number.isNaN(at.getTime()) ? rfc3339 : at.toLocaleString();
}

async function fetchBuildInfo(): Promise<Shown> {
  const info = await invoke<BuildInfo>("get_build_info");
  return { ...info, buildDate: localTime(info.BUILD_TIME) };
}

function prefersLight(): boolean {
  return typeof window !== "undefined" && window.matchMedia?.("(prefers-color-scheme: light)").matches === true;
}

export default function About() {
  const { t } = useI18n();
  const styles = useStyles();
  const narrow = useIsNarrow(800);
  const [shown, setShown] = useState<Shown | null>(null);
  const [update, setUpdate] = useState<UpdateState>("idle");
  const [clicks, setClicks] = useState<ClickState>(CLICK_START);
  const [exploding, setExploding] = useState(false);
  const sound = useRef<HTMLAudioElement>(null);
  const [sunStart] = useState(() => {
    const a = Math.random() * 2 * Math.PI;
    return { x: 800 * Math.cos(a), y: 800 * Math.sin(a) };
  });

  useEffect(() => {
    let live = true;
    fetchBuildInfo().then(
      (info) => live && setShown(info),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (update !== "newest" && update !== "failed") return;
    const back = setTimeout(() => setUpdate("idle"), NEWEST_SHOWN_MS);
    return () => clearTimeout(back);
  }, [update]);

  const check = async () => {
    if (update === "checking") return;
    if (update === "found") {
      openExternal(`${PRODUCT_SITE_URL}/download`);
      return;
    }
    setUpdate("checking");
    try {
      const response = await fetch(`${PRODUCT_SITE_URL}/version.json`);
      const release = (await response.json()) as { time?: unknown; version?: unknown };
      if (shown && isNewer(release.time, shown.BUILD_TIME)) {
        setUpdate("found");
        fetchBuildInfo().then(
          (info) => setShown({ ...info, VERSION: String(release.version ?? info.VERSION) }),
          () => setShown((was) => (was ? { ...was, VERSION: String(release.version ?? was.VERSION) } : was)),
        );
      } else {
        setUpdate(shown ? "newest" : "failed");
      }
    } catch {
      setUpdate("failed");
    }
  };

  const onVersionClick = () => {
    const step = clickVersion(clicks, performance.now());
    setClicks(step.state);
    if (step.explode) setTimeout(() => setExploding(true), EXPLOSION_DELAY_MS);
  };

  useEffect(() => {
    if (!exploding) return;
    const audio = sound.current;
    if (!audio) return;
    audio.currentTime = 0;
    audio.play().catch(() => setExploding(false));
  }, [exploding]);

  const sunShown = clicks.count > SUN_AFTER;
  // Redrawn on every render, so the letter forms change each time the page redraws.
  const handles = TEAM.map((member) => handleText(member.handle, clicks.count));
  const found = update === "found";
  const button = useMemo(() => {
    switch (update) {
      case "checking":
        return {
          icon: <Spinner size="extra-tiny" appearance={prefersLight() ? "inverted" : "primary"} />,
          text: t("about.checking"),
        };
      case "found":
        return { icon: <ArrowDownload20Regular />, text: t("about.download") };
      case "newest":
        return { icon: <Checkmark20Regular />, text: t("about.latest") };
      case "failed":
        return { icon: <ErrorCircle20Regular />, text: t("about.checkFailed") };
      default:
        return { icon: <ArrowSync20Regular />, text: t("about.checkUpdate") };
    }
  }, [update, t]);

  return (
    <BasePage title={t("about.title")}>
      <div className={styles.logos}>
        {exploding ? (
          <video className={styles.boom} src="/boom.webm" autoPlay loop muted playsInline data-testid="boom" />
        ) : (
          <img className={styles.logo} src={logoMark} alt="" />
        )}
        <img className={styles.logo} src={logoName} alt="Tarvelin" />
        <img
          className={styles.sun}
          src={sunPicture}
          alt=""
          data-testid="sun"
          style={{
            visibility: sunShown ? "visible" : "hidden",
            transform: sunShown ? "translate(0px, 0px)" : `translate(${sunStart.x}px, ${sunStart.y}px)`,
            transition: sunShown ? "transform 2s var(--bouncy)" : "none",
          }}
        />
        <audio ref={sound} src="/boom.mp3" preload="none" onEnded={() => setExploding(false)} />
      </div>
      <div className={mergeClasses(styles.grid, narrow && styles.oneColumn)}>
        <section className={mergeClasses("card", styles.section, found && styles.found)} data-testid="version-section">
          <div className={styles.row}>
            <Info24Regular />
            <Text weight="semibold">{found ? t("about.foundNew") : t("about.appVersion")}</Text>
          </div>
          <div className={styles.versionRow}>
            <span className={styles.version} onClick={onVersionClick} data-testid="version-line">
              {shown?.VERSION ?? ""}
            </span>
            <Button
              shape="square"
              appearance={found ? "primary" : "transparent"}
              className={styles.update}
              icon={button.icon}
              onClick={() => void check()}
            >
              {button.text}
            </Button>
          </div>
        </section>
        <section className={mergeClasses("card", styles.section)}>
          <div className={styles.row}>
            <Clock24Regular />
            <Text weight="semibold">{t("about.buildDate")}</Text>
          </div>
          <Text data-testid="build-date">{shown?.buildDate ?? ""}</Text>
        </section>
        <section className={mergeClasses("card", styles.section)}>
          <div className={styles.row}>
            <PeopleTeam24Regular />
            <Text weight="semibold">{t("about.team")}</Text>
          </div>
          <div className={styles.team}>
            {TEAM.map((member, i) => (
              <Persona
                key={member.handle.prefix}
                size="extra-large"
                name={handles[i] ?? ""}
                secondaryText={t(member.role)}
                avatar={{ image: { src: member.avatar } }}
              />
            ))}
          </div>
        </section>
        <section className={mergeClasses("card", styles.section)}>
          <div className={styles.row}>
            <ClipboardTextLtr24Regular />
            <Text weight="semibold">{t("about.changelog")}</Text>
          </div>
          <Text>
            {t("about.releaseName")}: <b>{t("about.releaseCodename")}</b>
          </Text>
          <Caption1>{t("about.releaseSlogan")}</Caption1>
          <br />
          <div className={styles.build} data-testid="build-details">
            COMMIT_HASH:{shown?.GIT_COMMIT_HASH ?? ""}
            <br />
            BUILD_USER: {shown?.BUILD_USER ?? ""}
          </div>
        </section>
      </div>
      <Caption1 className={styles.caption}>{t("about.ownership")}</Caption1>
    </BasePage>
  );
}
