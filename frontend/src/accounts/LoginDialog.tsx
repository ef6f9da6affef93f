import {
  Avatar,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  FieldContextProvider,
  Input,
  Spinner,
  makeStyles,
} from "@fluentui/react-components";
import { ArrowRight20Regular, Key20Regular, Person20Regular } from "@fluentui/react-icons";
import type { ReactNode } from "react";
import { useI18n } from "../i18n";

const useStyles = makeStyles({
  surface: { maxWidth: "468px" },
  title: { display: "flex", flexDirection: "column", alignItems: "center", gap: "8px" },
  inputs: { display: "flex", flexDirection: "column", gap: "8px" },
  actions: { display: "flex", flexDirection: "column", width: "100%", gap: "6px" },
  busy: { opacity: 0.75 },
});

export type LoginForm = {
  username: string;
  password: string;
  remember: boolean;
  busy: boolean;
  error: string | null;
};

type Props = {
  open: boolean;
  form: LoginForm;
  onForm: (change: Partial<LoginForm>) => void;
  onLogin: () => void;
  onCancel: () => void;
  // Dialogs opened from this one, nested so the outer one stays usable after they close.
  children?: ReactNode;
};

/** The maker's account sign-in; closes only through its buttons or a finished sync. */
export function LoginDialog({ open, form, onForm, onLogin, onCancel, children }: Props) {
  const { t } = useI18n();
  const styles = useStyles();
  return (
    <Dialog open={open} modalType="alert">
      <DialogSurface className={styles.surface}>
        <DialogBody>
          <DialogTitle className={styles.title}>
            <Avatar size={48} color="peach" />
            <span>{t("loginDialog.title")}</span>
          </DialogTitle>
          <DialogContent>
            <Field
              label={t("loginDialog.description")}
              validationState={form.error !== null ? "error" : "none"}
              validationMessage={form.error !== null ? t(form.error) : null}
            >
              {/* The field shows the message; each control keeps its own name. */}
              <FieldContextProvider value={undefined}>
              <div className={styles.inputs}>
                <Input
                  size="large"
                  contentBefore={<Person20Regular />}
                  placeholder={t("loginDialog.usernamePlaceholder")}
                  autoComplete="off"
                  value={form.username}
                  onChange={(_, data) => onForm({ username: data.value })}
                />
                <Input
                  size="large"
                  type="password"
                  contentBefore={<Key20Regular />}
                  placeholder={t("loginDialog.passwordPlaceholder")}
                  value={form.password}
                  onChange={(_, data) => onForm({ password: data.value })}
                />
                <Checkbox
                  label={t("loginDialog.saveCredentials")}
                  checked={form.remember}
                  onChange={(_, data) => onForm({ remember: data.checked === true })}
                />
              </div>
              </FieldContextProvider>
            </Field>
          </DialogContent>
          <DialogActions className={styles.actions} fluid>
            <Button
              appearance="primary"
              className={form.busy ? styles.busy : undefined}
              icon={form.busy ? <Spinner size="tiny" /> : <ArrowRight20Regular />}
              iconPosition="after"
              onClick={() => {
                if (!form.busy) onLogin();
              }}
            >
              {form.busy ? t("loginDialog.loggingIn") : t("loginDialog.login")}
            </Button>
            <Button appearance="transparent" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
          </DialogActions>
        </DialogBody>
        {children}
      </DialogSurface>
    </Dialog>
  );
}
