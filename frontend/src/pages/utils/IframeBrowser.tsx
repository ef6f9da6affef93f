import { Body1 } from "@fluentui/react-components";
import { BasePage } from "../../components/basePage";
import { useAnimatedRouter } from "../../frame/animated-router";
import { useI18n } from "../../i18n";

/** Only http(s) addresses go into the frame; anything else (javascript:, data:, our own scheme) is dropped. */
export function frameSource(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

export default function IframeBrowser() {
  const { t } = useI18n();
  const { query } = useAnimatedRouter();
  const src = frameSource(query.url);
  return (
    <BasePage title={t("iframe.title")}>
      {query.tips && <Body1 as="p">{query.tips}</Body1>}
      {src && (
        <iframe
          title={t("iframe.title")}
          src={src}
          sandbox="allow-scripts allow-forms allow-popups"
          referrerPolicy="no-referrer"
          style={{ flexGrow: 1, border: "none", minHeight: 400 }}
        />
      )}
    </BasePage>
  );
}
