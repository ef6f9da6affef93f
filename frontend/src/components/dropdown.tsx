import { Button, Portal, Tab, TabList, makeStyles, tokens } from "@fluentui/react-components";
import { ChevronDown20Regular } from "@fluentui/react-icons";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { AppleButtonWapper } from "./appleButtonWapper";

const useStyles = makeStyles({
  button: {
    justifyContent: "space-between",
    gap: "8px",
    backgroundColor: "#ffffff11",
    border: "1px solid #00000011",
  },
  list: {
    position: "fixed",
    zIndex: 1000,
    boxSizing: "border-box",
    backgroundColor: `color-mix(in srgb, ${tokens.colorNeutralBackground1} 90%, transparent)`,
    backdropFilter: "blur(10px)",
    borderRadius: tokens.borderRadiusXLarge,
    border: `${tokens.strokeWidthThin} solid ${tokens.colorNeutralStroke1}`,
    boxShadow: tokens.shadow16,
    gap: "1px",
    padding: "5px",
    transition: "margin-top 0.1s ease-in,opacity 0.1s ease-in",
  },
  entry: {
    ":hover": { backgroundColor: `color-mix(in srgb, ${tokens.colorNeutralBackground1Hover} 90%, transparent)` },
  },
  selected: { backgroundColor: `color-mix(in srgb, ${tokens.colorNeutralBackground1Hover} 90%, transparent)` },
});

type Props = { items: readonly string[]; defaultValue?: number; onValueChange?: (index: number) => void };

/** A button whose floating list opens over it, the selected entry covering the button. */
export function Dropdown({ items, defaultValue = 0, onValueChange }: Props) {
  const { t } = useI18n();
  const styles = useStyles();
  const [selected, setSelected] = useState(defaultValue);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState({ left: 0, top: 0, width: 0 });
  const button = useRef<HTMLSpanElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => setSelected(defaultValue), [defaultValue]);

  const placeList = useCallback(() => {
    const rect = button.current?.getBoundingClientRect();
    if (!rect) return;
    const entry = list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    const offset = entry ? entry.offsetTop : 0;
    setPlace({ left: rect.left - 5, top: rect.top - 5 - offset, width: rect.width + 10 });
  }, [selected]);

  useLayoutEffect(() => {
    if (open) placeList();
  }, [open, placeList]);
  useEffect(() => {
    window.addEventListener("resize", placeList);
    window.addEventListener("scroll", placeList, true);
    return () => {
      window.removeEventListener("resize", placeList);
      window.removeEventListener("scroll", placeList, true);
    };
  }, [placeList]);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!button.current?.contains(target) && !list.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  const label = items[selected] !== undefined ? t(items[selected]!) : "";
  return (
    <>
      <span ref={button} style={{ display: "inline-block" }}>
      <AppleButtonWapper padding={5}>
        <Button
          appearance="transparent"
          className={styles.button}
          icon={<ChevronDown20Regular />}
          iconPosition="after"
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={() => setOpen((was) => !was)}
        >
          {label}
        </Button>
      </AppleButtonWapper>
      </span>
      <Portal>
        <div
          ref={list}
          className={styles.list}
          style={{
            left: place.left,
            top: place.top,
            width: place.width,
            opacity: open ? 1 : 0,
            pointerEvents: open ? "auto" : "none",
          }}
          onBlur={(event) => {
            if (!list.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
          }}
        >
          <TabList
            vertical
            selectedValue={items[selected] !== undefined ? String(selected) : ""}
            onTabSelect={(_, data) => {
              const index = Number(data.value);
              setSelected(index);
              setOpen(false);
              onValueChange?.(index);
            }}
          >
            {items.map((item, index) => (
              <Tab
                key={item}
                value={String(index)}
                data-index={index}
                className={index === selected ? styles.selected : styles.entry}
                tabIndex={open ? 0 : -1}
              >
                {t(item)}
              </Tab>
            ))}
          </TabList>
        </div>
      </Portal>
    </>
  );
}

export default Dropdown;
