import {
  Mention24Regular,
  CloudDatabase20Regular,
  CodeBlock24Regular,
  Globe24Regular,
  Info24Regular,
  LocalLanguage24Regular,
  ReadingList24Regular,
  SelectObjectSkew24Regular,
  TaskListLtr24Regular,
  Timeline24Regular,
  TextBulletListSquareWarning24Regular,
} from "@fluentui/react-icons";
import { type ComponentType, useEffect, useState } from "react";
import { AccountGroup } from "../../accounts/AccountGroup";
import { invoke } from "../../bridge";
import { CardButton } from "../../components/CardButton";
import { BasePage } from "../../components/basePage";
import { SettingsGroup } from "../../components/settingsGroup";
import { DisclaimerDialog } from "../../dialogs/DisclaimerDialog";
import { useAnimatedRouter } from "../../frame/animated-router";
import { useI18n } from "../../i18n";
import { PRODUCT_SITE_URL } from "../../lib/site";
import { CHAT_GROUP_URL, CDN_TOKENS, REDUCE_MOTION_KEY, writeConfig } from "./config-patch";
import { openExternal } from "./open-external";
import { DropdownSettingCard, SliderSettingCard, SwitchSettingCard } from "./setting-cards";

type AppConfig = {
  official_community_provider_cdn?: string;
  auto_install?: boolean;
  disable_auto_clean?: boolean;
  fragments_send_delay?: number;
};

// The disclaimer is the dialogs' own; a fresh mount per press opens it again after it closed.
const Disclaimer = DisclaimerDialog as unknown as ComponentType<{ defaultOpen?: boolean }>;

// Kept for the life of the web view; each opening of the page replaces it.
let snapshot: AppConfig = {};

function reduceMotionStored(): boolean {
  try {
    return window.localStorage.getItem(REDUCE_MOTION_KEY) === "true";
  } catch {
    return false;
  }
}

export default function SettingsHome() {
  const { t, lang, langs, setLang } = useI18n();
  const router = useAnimatedRouter();
  const [configReady, setConfigReady] = useState(false);
  const [disclaimerOpenings, setDisclaimerOpenings] = useState(0);

  useEffect(() => {
    let live = true;
    invoke<AppConfig>("app_get_config").then(
      (config) => {
        snapshot = config;
        if (live) setConfigReady(true);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <BasePage title={t("settings.title")}>
      <AccountGroup />
      <SettingsGroup title={t("settings.general.title")}>
        <DropdownSettingCard
          title={t("settings.general.language")}
          desc={t("settings.general.languageDesc")}
          Icon={LocalLanguage24Regular}
          items={langs}
          defaultValue={langs.indexOf(lang)}
          onSelect={(index) => {
            const code = langs[index];
            if (code) setLang(code);
          }}
        />
        <SwitchSettingCard
          title={t("settings.general.reduceAnimation")}
          desc={t("settings.general.reduceAnimationDesc")}
          Icon={SelectObjectSkew24Regular}
          defaultValue={reduceMotionStored()}
          onChange={(on) => {
            try {
              window.localStorage.setItem(REDUCE_MOTION_KEY, on ? "true" : "false");
            } catch {
              // Storage refused: the switch still shows the choice for this opening.
            }
          }}
        />
      </SettingsGroup>
      {configReady && (
        <>
          <SettingsGroup title={t("settings.source.title")}>
            <DropdownSettingCard
              title={t("settings.source.officialCdn")}
              desc={t("settings.source.officialCdnDesc")}
              Icon={CloudDatabase20Regular}
              items={CDN_TOKENS}
              defaultValue={CDN_TOKENS.indexOf(snapshot.official_community_provider_cdn ?? "")}
              onSelect={(index) => writeConfig("official_community_provider_cdn", CDN_TOKENS[index])}
            />
          </SettingsGroup>
          <SettingsGroup title={t("settings.queue.title")}>
            <SwitchSettingCard
              title={t("settings.queue.autoInstall")}
              desc={t("settings.queue.autoInstallDesc")}
              Icon={TaskListLtr24Regular}
              defaultValue={snapshot.auto_install === true}
              onChange={(on) => writeConfig("auto_install", on)}
            />
            <SwitchSettingCard
              title={t("settings.queue.dontClear")}
              desc={t("settings.queue.dontClearDesc")}
              Icon={ReadingList24Regular}
              defaultValue={snapshot.disable_auto_clean === true}
              onChange={(on) => writeConfig("disable_auto_clean", on)}
            />
          </SettingsGroup>
          <SettingsGroup title={t("settings.install.title")}>
            <SliderSettingCard
              title={t("settings.install.sendInterval")}
              desc={t("settings.install.sendIntervalDesc")}
              Icon={Timeline24Regular}
              min={3}
              max={20}
              step={1}
              {...(typeof snapshot.fragments_send_delay === "number"
                ? { defaultValue: snapshot.fragments_send_delay }
                : {})}
              unit="ms"
              onChange={(value) => writeConfig("fragments_send_delay", value)}
            />
          </SettingsGroup>
        </>
      )}
      <SettingsGroup title={t("settings.about.title")}>
        <CardButton
          icon={<Info24Regular />}
          content={t("settings.about.aboutTarvelin")}
          secondaryContent={t("settings.about.aboutTarvelinDesc")}
          onClick={() => void router.push("/settings/about").catch(() => {})}
        />
        <CardButton
          icon={<TextBulletListSquareWarning24Regular />}
          content={t("settings.about.disclaimer")}
          secondaryContent={t("settings.about.disclaimerDesc")}
          onClick={() => setDisclaimerOpenings((n) => n + 1)}
        />
        <CardButton
          icon={<Globe24Regular />}
          content={t("settings.about.website")}
          secondaryContent={t("settings.about.websiteDesc")}
          opener
          onClick={() => openExternal(PRODUCT_SITE_URL)}
        />
        <CardButton
          icon={<Mention24Regular />}
          content={t("settings.about.qq")}
          secondaryContent={t("settings.about.qqDesc")}
          opener
          onClick={() => openExternal(CHAT_GROUP_URL)}
        />
        <CardButton
          icon={<CodeBlock24Regular />}
          content={t("settings.about.licences")}
          secondaryContent={t("settings.about.licencesDesc")}
          onClick={() => void router.push("/settings/licences").catch(() => {})}
        />
      </SettingsGroup>
      {disclaimerOpenings > 0 && <Disclaimer key={disclaimerOpenings} defaultOpen />}
    </BasePage>
  );
}
