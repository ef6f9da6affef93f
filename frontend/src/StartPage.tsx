import { FluentProvider, Title1, makeStyles, webDarkTheme } from "@fluentui/react-components";

const useStyles = makeStyles({
  page: {
    height: "100%",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
  },
});

// The application frame replaces this page; until then it only shows the product name.
export function StartPage() {
  const styles = useStyles();
  return (
    <FluentProvider theme={webDarkTheme} className={styles.page}>
      <Title1 as="h1">Tarvelin</Title1>
    </FluentProvider>
  );
}
