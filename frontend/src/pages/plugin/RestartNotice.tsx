import { Button, Popover, PopoverSurface, PopoverTrigger, Text, tokens } from "@fluentui/react-components";
import { WarningRegular } from "@fluentui/react-icons";
import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import { frontLog } from "../../frame/front-log";
import { useI18n } from "../../i18n";

const POLL_MS = 1000;

/** Asks once a second whether the plug-in set changed since start; from the first yes on, offers a restart. */
export function RestartNotice() {
  const { t } = useI18n();
  const [updated, setUpdated] = useState(false);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      invoke<boolean>("plugsys_is_updated").then(
        (answer) => {
          if (stopped) return;
          if (answer === true) setUpdated(true);
          else timer = setTimeout(poll, POLL_MS);
        },
        () => {
          if (!stopped) timer = setTimeout(poll, POLL_MS);
        },
      );
    };
    poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);

  if (!updated) return null;
  const danger = { backgroundColor: tokens.colorStatusDangerBackground3, whiteSpace: "nowrap" as const };
  return (
    <Popover open={open} onOpenChange={(_, data) => setOpen(data.open)} withArrow>
      <PopoverTrigger disableButtonEnhancement>
        <Button appearance="primary" icon={<WarningRegular />} style={danger} data-testid="restart-notice">
          {t("plugin.restartPrompt.title")}
        </Button>
      </PopoverTrigger>
      <PopoverSurface role="dialog" aria-label={t("plugin.restartPrompt.title")} style={{ maxWidth: 320 }}>
        <Text as="h3" weight="semibold" size={400} block>
          {t("plugin.restartPrompt.title")}
        </Text>
        <Text as="p" block>
          {t("plugin.restartPrompt.body")}
        </Text>
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          <Button
            appearance="primary"
            style={{ backgroundColor: tokens.colorStatusDangerBackground3 }}
            onClick={() => void invoke("cleanup_before_exit").catch((error) => frontLog.error("cleanup before exit failed", error))}
          >
            {t("plugin.restartPrompt.primary")}
          </Button>
          <Button onClick={() => setOpen(false)}>{t("plugin.restartPrompt.secondary")}</Button>
        </div>
      </PopoverSurface>
    </Popover>
  );
}
