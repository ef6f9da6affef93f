import { Spinner } from "@fluentui/react-components";
import { PersonCircle24Regular, PersonSwap24Regular } from "@fluentui/react-icons";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { AccountCard, CardButton } from "../components/CardButton";
import { SettingsGroup } from "../components/settingsGroup";
import { useAnimatedRouter } from "../frame/animated-router";
import { showSuccessToast, useAppToast } from "../frame/toast";
import { useI18n } from "../i18n";
import { PRODUCT_SITE_URL } from "../lib/site";
import { openExternal } from "../pages/settings/open-external";
import { type Account, BANDBBS, firstAccount } from "./account-providers";
import { MI_ACCOUNT_SAVE_KEY, MI_ACCOUNT_USER_KEY, lookupPassword } from "./keyring";
import { type LoginForm, LoginDialog } from "./LoginDialog";
import { loginAndSync } from "./mi-login";
import { TwoFactorDialog } from "./TwoFactorDialog";
import { waitForUserAgent } from "./ua-callback";

const TWO_FACTOR_OPEN_DELAY_MS = 200;

function remembered(): Pick<LoginForm, "username" | "remember"> {
  try {
    return {
      username: window.localStorage.getItem(MI_ACCOUNT_USER_KEY) ?? "",
      remember: window.localStorage.getItem(MI_ACCOUNT_SAVE_KEY) === "true",
    };
  } catch {
    return { username: "", remember: false };
  }
}

/** The settings page's Account group: the forum account or its sign-in, and the device sync. */
export function AccountGroup() {
  const { t } = useI18n();
  const router = useAnimatedRouter();
  const toast = useAppToast();
  const [account, setAccount] = useState<Account | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [loginOpen, setLoginOpen] = useState(false);
  const [twoFactorOpen, setTwoFactorOpen] = useState(false);
  const [form, setForm] = useState<LoginForm>(() => ({ ...remembered(), password: "", busy: false, error: null }));
  const twoFactor = useRef("");
  const busy = useRef(false);
  const ua = useRef(typeof navigator === "undefined" ? "" : navigator.userAgent);
  const update = (change: Partial<LoginForm>) => setForm((was) => ({ ...was, ...change }));

  useEffect(() => {
    let live = true;
    firstAccount().then(
      (found) => live && setAccount(found),
      () => {},
    );
    const { username, remember } = remembered();
    if (remember && username !== "") {
      lookupPassword(username).then(
        (password) => live && password !== null && setForm((was) => (was.password === "" ? { ...was, password } : was)),
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, []);

  const signIn = () => {
    setSigningIn(true);
    invoke<Account>("account_login", { name: BANDBBS })
      .then(setAccount, () => {})
      .finally(() => setSigningIn(false));
  };

  const login = async () => {
    // The state's busy flag shows only at the next render; this one also stops a second press before it.
    if (busy.current) return;
    busy.current = true;
    update({ busy: true });
    const result = await loginAndSync({ ...form, ua: ua.current }).finally(() => {
      busy.current = false;
    });
    switch (result.kind) {
      case "empty":
        update({ busy: false, error: "loginDialog.emptyError" });
        return;
      case "twoFactor":
        twoFactor.current = result.address;
        update({ busy: false, error: "loginDialog.2fa.body" });
        setTwoFactorOpen(true);
        return;
      case "failed":
        update({ busy: false, error: result.message });
        return;
      case "synced":
        update({ busy: false, error: null });
        showSuccessToast(toast, t("settings.account.syncSuccess"));
        setLoginOpen(false);
    }
  };

  const continueInBrowser = async () => {
    setTwoFactorOpen(false);
    openExternal(`${PRODUCT_SITE_URL}/uacallback`);
    const agent = await waitForUserAgent();
    if (agent === null) {
      update({ error: "loginDialog.uaTimeout" });
      return;
    }
    ua.current = agent;
    const address = twoFactor.current;
    setTimeout(() => openExternal(address), TWO_FACTOR_OPEN_DELAY_MS);
  };

  return (
    <SettingsGroup title={t("settings.account.title")}>
      {account ? (
        <AccountCard
          {...(account.avatar ? { avatar: account.avatar } : {})}
          content={account.username}
          secondaryContent={t("settings.account.bbsAccount")}
          onClick={() => void router.push("/settings/bandbbs").catch(() => {})}
        />
      ) : (
        <CardButton
          icon={signingIn ? <Spinner size="tiny" /> : <PersonCircle24Regular />}
          content={t("settings.account.loginBBS")}
          secondaryContent={t("settings.account.loginBBSDesc")}
          disabled={signingIn}
          onClick={signIn}
        />
      )}
      <CardButton
        icon={<PersonSwap24Regular />}
        content={t("settings.account.syncDevices")}
        secondaryContent={t("settings.account.syncDevicesDesc")}
        onClick={() => setLoginOpen(true)}
      />
      <LoginDialog
        open={loginOpen}
        form={form}
        onForm={update}
        onLogin={() => void login()}
        onCancel={() => setLoginOpen(false)}
      >
        <TwoFactorDialog
          open={twoFactorOpen}
          onClose={() => setTwoFactorOpen(false)}
          onOk={() => void continueInBrowser()}
        />
      </LoginDialog>
    </SettingsGroup>
  );
}
