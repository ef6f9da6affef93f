import { Card, CardHeader, Caption1, Slider, Switch, Text, makeStyles, tokens } from "@fluentui/react-components";
import type { FluentIcon } from "@fluentui/react-icons";
import { type CSSProperties, type PointerEvent, type ReactNode, useRef, useState } from "react";
import { AppleButtonWapper } from "../../components/appleButtonWapper";
import { Dropdown } from "../../components/dropdown";
import { sliderStretch, stepsBetween } from "./slider-steps";

const useStyles = makeStyles({
  card: { borderRadius: tokens.borderRadiusXLarge },
  icon: { fontSize: "28px", width: "28px", height: "28px" },
  title: { "@media (max-width: 512px)": { fontSize: "15px", lineHeight: 1.4 } },
  desc: { opacity: 0.7, "@media (max-width: 512px)": { fontSize: "13px", lineHeight: 1.4 } },
  sliderHeader: {
    "@media (max-width: 512px)": {
      gridTemplateColumns: "min-content 1fr",
      "& > .fui-CardHeader__action": { gridColumnStart: 2, gridRowStart: 3, marginLeft: 0 },
    },
  },
  sliderControl: { display: "flex", alignItems: "center", gap: "8px", minWidth: "220px" },
  value: {
    minWidth: "3em",
    textAlign: "right",
    "@media (max-width: 512px)": { minWidth: 0, textAlign: "left" },
  },
  slider: { flexGrow: 1 },
});

type CardProps = {
  title: ReactNode;
  desc: ReactNode;
  Icon?: FluentIcon;
  children?: ReactNode;
  className?: string;
};

/** A setting's card: icon, title and description, and its control in the action slot. */
export function SettingCard({ title, desc, Icon, children, className }: CardProps) {
  const styles = useStyles();
  return (
    <Card className={`card ${styles.card}`}>
      <CardHeader
        {...(className ? { className } : {})}
        image={Icon ? <Icon className={styles.icon} /> : null}
        header={<Text className={styles.title}>{title}</Text>}
        description={<Caption1 className={styles.desc}>{desc}</Caption1>}
        action={<>{children}</>}
      />
    </Card>
  );
}

type DropdownProps = Omit<CardProps, "children"> & {
  items: readonly string[];
  defaultValue: number;
  onSelect: (index: number) => void;
};

export function DropdownSettingCard({ items, defaultValue, onSelect, ...card }: DropdownProps) {
  return (
    <SettingCard {...card}>
      <Dropdown items={items} defaultValue={defaultValue} onValueChange={onSelect} />
    </SettingCard>
  );
}

type SwitchProps = Omit<CardProps, "children"> & { defaultValue: boolean; onChange: (on: boolean) => void };

export function SwitchSettingCard({ defaultValue, onChange, title, ...card }: SwitchProps) {
  const [on, setOn] = useState(defaultValue);
  return (
    <SettingCard title={title} {...card}>
      <AppleButtonWapper>
        <Switch
          checked={on}
          aria-label={typeof title === "string" ? title : undefined}
          onChange={(_, data) => {
            setOn(data.checked);
            onChange(data.checked);
          }}
        />
      </AppleButtonWapper>
    </SettingCard>
  );
}

type SliderProps = Omit<CardProps, "children"> & {
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  unit: string;
  onChange: (value: number) => void;
};

const REST_TRANSITION = "transform .2s var(--bouncy)";

/**
 * A slider that reports every value it passes, even when a fast drag jumps several steps at once, and
 * stretches towards a pointer held beyond its ends.
 */
export function SliderSettingCard({ min, max, step = 1, defaultValue, unit, onChange, title, ...card }: SliderProps) {
  const styles = useStyles();
  const [value, setValue] = useState(defaultValue ?? min);
  const last = useRef(value);
  const drag = useRef<{ left: number; right: number; width: number } | null>(null);
  const [stretch, setStretch] = useState<CSSProperties>({ transition: REST_TRANSITION });

  const report = (next: number) => {
    for (const passed of stepsBetween(last.current, next, min, max, step)) onChange(passed);
    last.current = next;
    setValue(next);
  };
  const down = (event: PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    drag.current = { left: rect.left, right: rect.right, width: rect.width };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const move = (event: PointerEvent<HTMLDivElement>) => {
    const at = drag.current;
    if (!at) return;
    const { scale, shift } = sliderStretch(event.clientX, at.left, at.right, at.width);
    setStretch({ transform: `translateX(${shift}px) scaleX(${scale})`, transition: "none" });
  };
  const up = () => {
    drag.current = null;
    setStretch({ transition: REST_TRANSITION });
  };

  return (
    <SettingCard title={title} {...card} className={styles.sliderHeader}>
      <div className={styles.sliderControl}>
        <Text className={styles.value} data-testid="slider-value">
          {value}
          {unit}
        </Text>
        <div
          className={styles.slider}
          style={stretch}
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={up}
        >
          <Slider
            style={{ width: "100%" }}
            min={min}
            max={max}
            step={step}
            value={Math.min(max, Math.max(min, value))}
            aria-label={typeof title === "string" ? title : undefined}
            onChange={(_, data) => report(data.value)}
          />
        </div>
      </div>
    </SettingCard>
  );
}
