import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Input,
  Text,
} from "@fluentui/react-components";
import { ArrowRightRegular } from "@fluentui/react-icons";
import { AnimatePresence } from "framer-motion";
import { useState } from "react";
import { invoke } from "../../bridge";
import { BasePage } from "../../components/basePage";
import { ItemCard, readReduceMotion } from "../../device/ItemCard";
import { useCommandQueryUnless, useSendingMass } from "../../device/query";
import { useI18n } from "../../i18n";

type AppInfo = { app_name?: string; package_name?: string } & Record<string, unknown>;

function OpenToPageDialog({ app, onClose }: { app: AppInfo; onClose: () => void }) {
  const { t } = useI18n();
  const [page, setPage] = useState("");
  return (
    <Dialog open modalType="alert">
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{t("openToPageDialog.title")}</DialogTitle>
          <DialogContent>
            <Input
              size="large"
              style={{ width: "100%" }}
              autoComplete="off"
              value={page}
              placeholder={t("openToPageDialog.placeholder")}
              onChange={(_, d) => setPage(d.value)}
            />
          </DialogContent>
          <DialogActions fluid position="start" style={{ flexDirection: "column", width: "100%" }}>
            <Button
              appearance="primary"
              style={{ width: "100%" }}
              icon={<ArrowRightRegular />}
              iconPosition="after"
              onClick={() => void invoke("miwear_open_quickapp", { app, page }).catch(() => {})}
            >
              {t("common.go")}
            </Button>
            <Button style={{ width: "100%" }} onClick={onClose}>
              {t("common.cancel")}
            </Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}

export default function DeviceApps() {
  const { t } = useI18n();
  const [reduceMotion] = useState(readReduceMotion);
  const sending = useSendingMass();
  const list = useCommandQueryUnless<AppInfo[]>(sending.isSendingMass || !sending.settled, undefined, "miwear_get_app_list");
  const [pageFor, setPageFor] = useState<AppInfo | null>(null);
  const apps = Array.isArray(list.data) ? list.data : [];
  return (
    <BasePage title={t("appManagement.title")}>
      {apps.length === 0 ? (
        <Text style={{ margin: "0 6px" }}>{t("appManagement.none")}</Text>
      ) : (
        <AnimatePresence>
          {apps.map((app, i) => (
            <ItemCard
              key={String(app.package_name ?? i)}
              title={String(app.app_name ?? "")}
              caption={String(app.package_name ?? "")}
              index={i}
              fade={false}
              reduceMotion={reduceMotion}
              actions={[
                { label: t("common.open"), onClick: () => void invoke("miwear_open_quickapp", { app, page: "" }).catch(() => {}) },
                {
                  label: t("common.uninstall"),
                  onClick: () =>
                    void invoke("miwear_uninstall_quickapp", { app })
                      .catch(() => {})
                      .finally(() => {
                        void sending.mutate();
                        void list.mutate();
                      }),
                },
                { label: t("openToPageDialog.title"), onClick: () => setPageFor(app) },
              ]}
            />
          ))}
        </AnimatePresence>
      )}
      {pageFor && <OpenToPageDialog app={pageFor} onClose={() => setPageFor(null)} />}
    </BasePage>
  );
}
