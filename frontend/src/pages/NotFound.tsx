import { Body1, Button } from "@fluentui/react-components";
import { BasePage } from "../components/basePage";
import { useAnimatedRouter } from "../frame/animated-router";
import { useI18n } from "../i18n";

// An address that names no page: shown inside the frame, so the rail stays usable.
export default function NotFound() {
  const { t } = useI18n();
  const router = useAnimatedRouter();
  return (
    <BasePage title="404" data-status="404">
      <Body1 as="p">This page could not be found.</Body1>
      <div>
        <Button appearance="primary" onClick={() => void router.replace("/").catch(() => {})}>
          {t("nav.home")}
        </Button>
      </div>
    </BasePage>
  );
}
