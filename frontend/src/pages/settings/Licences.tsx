import { Input, Link, Tab, TabList, makeStyles, tokens } from "@fluentui/react-components";
import { ArrowUp20Regular, Filter20Regular } from "@fluentui/react-icons";
import { useMemo, useState } from "react";
import { BasePage } from "../../components/basePage";
import { useI18n } from "../../i18n";
import data from "./licences-data.json";
import { type LicenceData, type LicenceEntry, coreEntries, filterEntries, frontendEntries } from "./licence-list";
import { openExternal } from "./open-external";

const LICENCES = data as LicenceData;
const CORE = coreEntries(LICENCES.core);
const FRONTEND = frontendEntries(LICENCES.frontend);

const useStyles = makeStyles({
  bar: {
    position: "sticky",
    top: 0,
    zIndex: 10,
    display: "flex",
    flexWrap: "wrap",
    alignItems: "center",
    gap: "10px",
    padding: "4px",
    borderRadius: "6px",
    backdropFilter: "blur(15px)",
    backgroundColor: tokens.colorNeutralBackground1,
  },
  filter: { flexGrow: 1 },
  list: { listStyle: "none", padding: 0, margin: 0, display: "flex", flexDirection: "column", gap: "12px" },
  entry: { "& p": { margin: "2px 0" } },
  address: { wordBreak: "break-all" },
});

// Kept while the web view lives; the lists themselves are static.
let lastFilter = "";

function Entry({ entry }: { entry: LicenceEntry }) {
  const { t } = useI18n();
  const styles = useStyles();
  return (
    <li className={styles.entry}>
      <h3>
        {entry.name} ({entry.version})
      </h3>
      {entry.author !== "" && (
        <p>
          {t("licences.author")} {entry.author}
        </p>
      )}
      <p>
        {t("licences.license")} {entry.license}
      </p>
      {entry.description !== "" && (
        <p>
          {t("licences.description")} {entry.description}
        </p>
      )}
      {entry.url !== "" && (
        <p>
          {t("licences.url")}{" "}
          <Link
            className={styles.address}
            href={entry.url}
            onClick={(event) => {
              event.preventDefault();
              openExternal(entry.url);
            }}
          >
            {entry.url}
          </Link>
        </p>
      )}
    </li>
  );
}

export default function Licences() {
  const { t } = useI18n();
  const styles = useStyles();
  const [filter, setFilter] = useState(lastFilter);
  const frontend = useMemo(() => filterEntries(FRONTEND, filter), [filter]);
  const core = useMemo(() => filterEntries(CORE, filter), [filter]);
  return (
    <BasePage title={t("licences.title")}>
      <p id="licences-top">{t("licences.intro")}</p>
      <div className={`card ${styles.bar}`}>
        <TabList size="small" defaultSelectedValue="core">
          <Tab value="frontend" onClick={() => document.getElementById("licences-frontend")?.scrollIntoView()}>
            <a href="#licences-frontend" onClick={(event) => event.preventDefault()}>
              {t("licences.frontendHeading")}
            </a>
          </Tab>
          <Tab value="core" onClick={() => document.getElementById("licences-core")?.scrollIntoView()}>
            <a href="#licences-core" onClick={(event) => event.preventDefault()}>
              {t("licences.nativeHeading")}
            </a>
          </Tab>
        </TabList>
        <Input
          className={styles.filter}
          contentBefore={<Filter20Regular />}
          placeholder={t("licences.filter")}
          value={filter}
          onChange={(_, value) => {
            lastFilter = value.value;
            setFilter(value.value);
          }}
        />
        <Link
          href="#licences-top"
          aria-label="Top"
          onClick={(event) => {
            event.preventDefault();
            document.getElementById("licences-top")?.scrollIntoView();
          }}
        >
          <ArrowUp20Regular />
        </Link>
      </div>
      <h2 id="licences-frontend">{t("licences.frontendHeading")}</h2>
      <ul className={styles.list} data-testid="frontend-licences">
        {frontend.map((entry) => (
          <Entry key={`${entry.name}@${entry.version}`} entry={entry} />
        ))}
      </ul>
      <h2 id="licences-core">{t("licences.nativeHeading")}</h2>
      <ul className={styles.list} data-testid="core-licences">
        {core.map((entry) => (
          <Entry key={`${entry.name}@${entry.version}`} entry={entry} />
        ))}
      </ul>
    </BasePage>
  );
}
