import { BasePage } from "../../components/basePage";
import { useI18n } from "../../i18n";

// The frame's place for this page; its content comes with the page's own work.
export default function Page() {
  const { t } = useI18n();
  return <BasePage title={t("watchfaceManagement.title")} />;
}
