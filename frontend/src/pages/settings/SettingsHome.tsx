import { makeStyles } from "@fluentui/react-components";
import { LocalLanguage24Regular } from "@fluentui/react-icons";
import { BasePage } from "../../components/basePage";
import { Dropdown } from "../../components/dropdown";
import { SettingsGroup } from "../../components/settingsGroup";
import { useI18n } from "../../i18n";

const useStyles = makeStyles({
  row: { display: "flex", alignItems: "center", gap: "12px" },
  text: { display: "flex", flexDirection: "column", flexGrow: 1 },
  desc: { opacity: 0.7, fontSize: "12px" },
});

// The settings page; its other groups come with the settings work. The language row is here because the
// frame's language switch needs a place to be used from.
export default function SettingsHome() {
  const { t, lang, langs, setLang } = useI18n();
  const styles = useStyles();
  return (
    <BasePage title={t("settings.title")}>
      <SettingsGroup title={t("settings.general.title")}>
        <div className={`card ${styles.row}`}>
          <LocalLanguage24Regular />
          <div className={styles.text}>
            <span>{t("settings.general.language")}</span>
            <span className={styles.desc}>{t("settings.general.languageDesc")}</span>
          </div>
          <Dropdown
            items={langs}
            defaultValue={langs.indexOf(lang)}
            onValueChange={(index) => {
              const code = langs[index];
              if (code) setLang(code);
            }}
          />
        </div>
      </SettingsGroup>
    </BasePage>
  );
}
