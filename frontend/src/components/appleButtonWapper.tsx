import {
  type CSSProperties,
  type PointerEvent,
  type ReactElement,
  cloneElement,
  isValidElement,
  useRef,
  useState,
} from "react";
import { RESTING_MATRIX, leanMatrix, leanTransform } from "../lib/lean";

const RESTING_TRANSITION = "transform 500ms var(--bouncy)";

type Props = { children: ReactElement; padding?: number; transition?: string };
type Child = ReactElement<{ style?: CSSProperties; tabIndex?: number; "aria-hidden"?: boolean }>;

/**
 * Makes one control lean towards the mouse. An invisible copy keeps the layout; the visible copy sits in an
 * overlay reaching `padding` px beyond it, which follows mouse pointers only.
 */
export function AppleButtonWapper({ children, padding = 10, transition }: Props) {
  const overlay = useRef<HTMLDivElement>(null);
  const [transform, setTransform] = useState(RESTING_MATRIX);
  const [moving, setMoving] = useState(false);
  if (!isValidElement(children)) return null;
  const child = children as Child;
  const childStyle = child.props.style ?? {};

  const follow = (event: PointerEvent<HTMLDivElement>) => {
    if (event.pointerType !== "mouse" || !overlay.current) return;
    const rect = overlay.current.getBoundingClientRect();
    const dx = event.clientX - (rect.left + rect.width / 2);
    const dy = event.clientY - (rect.top + rect.height / 2);
    setMoving(true);
    setTransform(leanMatrix(leanTransform(rect.width, rect.height, dx, dy, padding)));
  };
  const rest = (event: PointerEvent<HTMLDivElement>) => {
    if (event.pointerType !== "mouse") return;
    setMoving(false);
    setTransform(RESTING_MATRIX);
  };

  const movingTransition = ["transform 100ms ease-out", transition].filter(Boolean).join(", ");
  return (
    <span
      style={{ display: "inline-block", position: "relative", width: childStyle.width, height: childStyle.height }}
    >
      {cloneElement(child, {
        style: { ...childStyle, opacity: 0, pointerEvents: "none" },
        tabIndex: -1,
        "aria-hidden": true,
      })}
      <div
        ref={overlay}
        className="apple-button-overlay"
        data-transform={transform}
        style={{
          position: "absolute",
          inset: -padding,
          zIndex: 1,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
        }}
        onPointerEnter={follow}
        onPointerMove={follow}
        onPointerLeave={rest}
      >
        {cloneElement(child, {
          style: {
            ...childStyle,
            position: "relative",
            transform,
            transition: moving ? movingTransition : RESTING_TRANSITION,
          },
        })}
      </div>
    </span>
  );
}

export default AppleButtonWapper;
