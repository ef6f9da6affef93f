import { Text } from "@fluentui/react-components";
import { AnimatePresence } from "framer-motion";
import { useState } from "react";
import { invoke } from "../../bridge";
import { BasePage } from "../../components/basePage";
import { sleep } from "../../device/connect";
import { ItemCard, readReduceMotion } from "../../device/ItemCard";
import { useCommandQueryUnless, useSendingMass } from "../../device/query";
import { useI18n } from "../../i18n";

type WatchfaceInfo = { name?: string; id?: string; can_remove?: boolean } & Record<string, unknown>;

export default function DeviceWatchfaces() {
  const { t } = useI18n();
  const [reduceMotion] = useState(readReduceMotion);
  const sending = useSendingMass();
  const list = useCommandQueryUnless<WatchfaceInfo[]>(sending.isSendingMass || !sending.settled, undefined, "miwear_get_watchface_list");
  const faces = Array.isArray(list.data) ? list.data : [];
  return (
    <BasePage title={t("watchfaceManagement.title")}>
      {faces.length === 0 ? (
        <Text style={{ margin: "0 6px" }}>{t("watchfaceManagement.none")}</Text>
      ) : (
        <AnimatePresence>
          {faces.map((watchface, i) => (
            <ItemCard
              key={String(watchface.id ?? i)}
              title={String(watchface.name ?? "")}
              caption={String(watchface.id ?? "")}
              index={i}
              fade
              reduceMotion={reduceMotion}
              actions={[
                { label: t("common.enable"), onClick: () => void invoke("miwear_set_watchface", { watchface }).catch(() => {}) },
                {
                  label: t("common.uninstall"),
                  disabled: watchface.can_remove !== true,
                  onClick: () =>
                    void invoke("miwear_uninstall_watchface", { watchface })
                      .catch(() => {})
                      .finally(async () => {
                        await sleep(500);
                        void sending.mutate();
                        void list.mutate();
                      }),
                },
              ]}
            />
          ))}
        </AnimatePresence>
      )}
    </BasePage>
  );
}
