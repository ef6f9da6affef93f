/**
 * The values a slider passes going from `from` to `to`, `to` included and `from` not, each a step apart.
 * A start outside [min, max] counts from the nearer end, where the thumb is drawn.
 */
export function stepsBetween(from: number, to: number, min: number, max: number, step: number): number[] {
  const start = Math.min(max, Math.max(min, from));
  if (to === start) return from === start ? [] : [to];
  const dir = to > start ? 1 : -1;
  const passed: number[] = [];
  for (let v = start + dir * step; dir > 0 ? v < to : v > to; v += dir * step) passed.push(v);
  passed.push(to);
  return passed;
}

const MAX_OVERSHOOT = 20;

/**
 * How a slider `width` px wide, spanning left..right, stretches towards a pointer at `x`: the overshoot beyond
 * the nearer edge (at most 20 px, negative to the left) gives scale 1 + |o|/width and shift (1 - |o|/(2 width)) o/2.
 */
export function sliderStretch(x: number, left: number, right: number, width: number): { scale: number; shift: number } {
  const beyondRight = Math.min(MAX_OVERSHOOT, Math.max(0, x - right));
  const beyondLeft = Math.min(MAX_OVERSHOOT, Math.max(0, left - x));
  const o = beyondRight >= beyondLeft ? beyondRight : -beyondLeft;
  if (o === 0 || width <= 0) return { scale: 1, shift: 0 };
  const a = Math.abs(o);
  return { scale: 1 + a / width, shift: (1 - a / (2 * width)) * o * 0.5 };
}
