import { Avatar, Button, Caption1, Title3, makeStyles, tokens } from "@fluentui/react-components";
import { useEffect, useState } from "react";
import { type Account, BANDBBS, firstAccount } from "../../accounts/account-providers";
import { invoke } from "../../bridge";
import { BasePage } from "../../components/basePage";
import { useAnimatedRouter } from "../../frame/animated-router";
import { useI18n } from "../../i18n";

const useStyles = makeStyles({
  who: { display: "flex", alignItems: "center", gap: "16px", padding: "20px" },
  names: { display: "flex", flexDirection: "column" },
  logout: { width: "100%", justifyContent: "center", color: tokens.colorPaletteRedForeground1 },
});

/** Who is signed in to the forum, and the sign-out. */
export default function BandBbs() {
  const { t } = useI18n();
  const styles = useStyles();
  const router = useAnimatedRouter();
  const [account, setAccount] = useState<Account | null>(null);

  useEffect(() => {
    let live = true;
    firstAccount().then(
      (found) => live && setAccount(found),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const logout = () => {
    invoke("account_logout", { name: BANDBBS, account }).then(
      () => {
        setAccount(null);
        void router.back().catch(() => {});
      },
      () => {},
    );
  };

  const name = account?.username ?? "";
  return (
    <BasePage title={t("bandbbs.title")}>
      <div className={styles.who}>
        <Avatar
          size={72}
          color="colorful"
          name={name}
          {...(account?.avatar ? { image: { src: account.avatar } } : {})}
        />
        <div className={styles.names}>
          <Title3 as="h2">{name}</Title3>
          <Caption1>
            {t("bandbbs.uid")}
            {account ? String(account.id) : ""}
          </Caption1>
        </div>
      </div>
      <Button appearance="transparent" className={styles.logout} onClick={logout}>
        {t("bandbbs.logout")}
      </Button>
    </BasePage>
  );
}
