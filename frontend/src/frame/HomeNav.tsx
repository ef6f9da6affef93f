import { makeStyles, mergeClasses, tokens } from "@fluentui/react-components";
import { type PointerEvent, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { useI18n } from "../i18n";
import { iconPull } from "../lib/lean";
import { useAnimatedRouter } from "./animated-router";
import { NAV_ITEMS } from "./routes";

const useStyles = makeStyles({
  item: {
    color: tokens.colorNeutralForeground1,
    border: "none",
    font: "inherit",
    cursor: "pointer",
  },
  active: { color: tokens.colorBrandForeground1 },
});

type Props = { current: string; narrow: boolean };

const INDICATOR_HEIGHT = 22;

/** The rail on wide windows and the bottom bar on narrow ones, one button per top-level route. */
export function HomeNav({ current, narrow }: Props) {
  const { t } = useI18n();
  const router = useAnimatedRouter();
  const styles = useStyles();
  const items = useRef<Map<string, HTMLButtonElement>>(new Map());
  // Each icon's resting place, measured after the frame is drawn (a measure while the frame commits would
  // lay the whole page out an extra time before its first paint).
  const icons = useRef<Map<string, { el: HTMLSpanElement; rect: DOMRect | null }>>(new Map());
  const bar = useRef<HTMLDivElement>(null);

  // The bar stretches from its place to the new item, then settles on it when its transition ends.
  useLayoutEffect(() => {
    const active = items.current.get(current);
    const indicator = bar.current;
    if (narrow || !active || !indicator) return;
    // Both as the bar's "top" style counts (its margin centres it on the item).
    const a = active.offsetTop;
    const top = parseFloat(getComputedStyle(indicator).top) || 0;
    if (a === top) {
      indicator.style.top = `${a}px`;
      indicator.style.height = `${INDICATOR_HEIGHT}px`;
    } else if (top > a) {
      indicator.style.top = `${a}px`;
      indicator.style.height = `${top - a}px`;
    } else {
      indicator.style.top = `${top}px`;
      indicator.style.height = `${INDICATOR_HEIGHT + a - top}px`;
    }
  }, [current, narrow]);

  const settle = useCallback(() => {
    const active = items.current.get(current);
    if (!active || !bar.current) return;
    bar.current.style.top = `${active.offsetTop}px`;
    bar.current.style.height = `${INDICATOR_HEIGHT}px`;
  }, [current]);

  const measure = useCallback(() => {
    for (const entry of icons.current.values()) {
      entry.el.style.transform = "";
      entry.rect = entry.el.getBoundingClientRect();
    }
  }, []);
  useEffect(() => {
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [measure, narrow]);

  const pull = (name: string, event: PointerEvent) => {
    const entry = icons.current.get(name);
    if (event.pointerType !== "mouse" || !entry) return;
    const { el } = entry;
    const rect = (entry.rect ??= el.getBoundingClientRect());
    const x = iconPull(event.clientX - (rect.left + rect.width / 2));
    const y = iconPull(event.clientY - (rect.top + rect.height / 2));
    el.style.transition = "transform 50ms ease-in-out";
    el.style.transform = `translate(${x}px, ${y}px)`;
  };
  const release = (name: string, event: PointerEvent) => {
    const entry = icons.current.get(name);
    if (event.pointerType !== "mouse" || !entry) return;
    entry.el.style.transition = "transform 500ms var(--bouncy)";
    entry.el.style.transform = "translate(0px, 0px)";
  };

  return (
    <nav className="home-nav" aria-label="Main">
      {!narrow && <div ref={bar} className="home-nav-indicator" onTransitionEnd={settle} />}
      {NAV_ITEMS.map((item) => {
        const active = item.name === current;
        const Icon = active ? item.iconFilled : item.iconRegular;
        return (
          <button
            key={item.name}
            type="button"
            ref={(el) => {
              if (el) items.current.set(item.name, el);
              else items.current.delete(item.name);
            }}
            className={mergeClasses("home-nav-item", styles.item, active && "active", active && styles.active)}
            aria-label={t(item.label)}
            aria-current={active ? "page" : undefined}
            onClick={() => {
              if (router.pathname !== item.name) void router.replace(item.name).catch(() => {});
            }}
            onPointerEnter={(e) => pull(item.name, e)}
            onPointerMove={(e) => pull(item.name, e)}
            onPointerLeave={(e) => release(item.name, e)}
          >
            <span
              className="home-nav-icon"
              ref={(el) => {
                if (el) icons.current.set(item.name, { el, rect: null });
                else icons.current.delete(item.name);
              }}
            >
              <Icon fontSize={22} />
            </span>
            <span className="home-nav-label">{t(item.label)}</span>
          </button>
        );
      })}
    </nav>
  );
}
