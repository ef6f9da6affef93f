import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";

export const ROW_HEIGHT = 80;
// Rows drawn beyond each edge of the view, so a fast scroll shows no gap.
const OVERSCAN = 3;

type Props = {
  count: number;
  row: (index: number) => ReactNode;
  /** Whether row `index` is ready; a row that is not, once about to be drawn, calls onMore. */
  isLoaded?: (index: number) => boolean;
  onMore?: () => void;
  testId?: string;
};

/** A list of fixed 80 px rows that fills its parent's remaining height and draws only the rows near the view. */
export function VirtualRows({ count, row, isLoaded, onMore, testId }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight });
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  const indexes: number[] = [];
  for (let i = first; i < last; i++) indexes.push(i);

  const wantsMore = isLoaded ? indexes.some((i) => !isLoaded(i)) : false;
  useEffect(() => {
    if (wantsMore) onMore?.();
  });

  return (
    <div
      ref={box}
      data-testid={testId}
      style={{ flex: "1 1 0", minHeight: 0, overflowY: "auto", position: "relative" }}
      onScroll={(e) => {
        const element = e.currentTarget;
        setView({ top: element.scrollTop, height: element.clientHeight });
      }}
    >
      <div style={{ height: count * ROW_HEIGHT, position: "relative" }}>
        {indexes.map((i) => (
          <div
            key={i}
            style={{ position: "absolute", top: i * ROW_HEIGHT, left: 0, width: "calc(100% - 20px)", height: ROW_HEIGHT }}
          >
            {row(i)}
          </div>
        ))}
      </div>
    </div>
  );
}
