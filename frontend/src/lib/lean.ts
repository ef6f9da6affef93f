/**
 * The rail icon's pull towards the pointer on one axis: d is the pointer's offset from the icon's centre.
 * The curve (1 − 1/|d|)·d·0.2 is undefined at 0 and turns the icon away from the pointer under one pixel,
 * so the icon stays put there.
 */
export function iconPull(d: number): number {
  const distance = Math.abs(d);
  if (!Number.isFinite(d) || distance < 1) return 0;
  return (1 - 1 / distance) * d * 0.2;
}

export type Lean = { sx: number; sy: number; tx: number; ty: number };

/** Share of the shift left at offset d on a control `inner` px long; 0 once the pointer is past its edge. */
function shiftFactor(d: number, inner: number): number {
  if (!(inner > 0)) return 0;
  return Math.min(1, Math.max(0, 1 - Math.abs(d) / inner));
}

/**
 * How the pressable control leans towards the mouse: overlay of W x H (the control plus `padding` on each
 * side), pointer at (dx, dy) from its centre. A zero-sized overlay or control gives no lean at all.
 */
export function leanTransform(w: number, h: number, dx: number, dy: number, padding: number): Lean {
  const scale = (d: number, size: number) => (size > 0 && Number.isFinite(d) ? 1 + Math.abs(d / size / 5.5) : 1);
  const shift = (d: number, size: number) => (Number.isFinite(d) ? shiftFactor(d, size - 2 * padding) * d * 0.2 : 0);
  return { sx: scale(dx, w), sy: scale(dy, h), tx: shift(dx, w), ty: shift(dy, h) };
}

export function leanMatrix({ sx, sy, tx, ty }: Lean): string {
  return `matrix(${sx}, 0, 0, ${sy}, ${tx}, ${ty})`;
}

export const RESTING_MATRIX = "matrix(1, 0, 0, 1, 0, 0)";
