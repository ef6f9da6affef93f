import { describe, expect, it } from "vitest";
import { iconPull, leanTransform } from "./lean";

describe("leanTransform", () => {
  // Overlay = control + padding on each side.
  it("matches the worked example: 100 x 40 control, padding 10, pointer 30 px right", () => {
    const lean = leanTransform(120, 60, 30, 0, 10);
    expect(lean.sx).toBeCloseTo(1 + 30 / 120 / 5.5, 10);
    expect(lean.tx).toBeCloseTo(4.2, 10);
    expect(lean.sy).toBe(1);
    expect(lean.ty).toBe(0);
  });

  it("gives the identity at the exact centre", () => {
    expect(leanTransform(120, 60, 0, 0, 10)).toEqual({ sx: 1, sy: 1, tx: 0, ty: 0 });
  });

  it("on the control's right edge shifts by 0.05 w and widens by 1 + w / (2 W 5.5)", () => {
    const w = 100;
    const W = w + 20;
    const lean = leanTransform(W, 60, w / 2, 0, 10);
    expect(lean.tx).toBeCloseTo(0.05 * w, 10);
    expect(lean.sx).toBeCloseTo(1 + w / (2 * W * 5.5), 10);
  });

  it("leans the same way on the left, mirrored", () => {
    const right = leanTransform(120, 60, 30, 12, 10);
    const left = leanTransform(120, 60, -30, -12, 10);
    expect(left.tx).toBeCloseTo(-right.tx, 10);
    expect(left.ty).toBeCloseTo(-right.ty, 10);
    expect(left.sx).toBeCloseTo(right.sx, 10);
  });

  it.each([
    ["a zero-sized overlay", 0, 0, 5, 5, 10],
    ["a control no larger than its padding", 20, 20, 3, 3, 10],
    ["an offset that is not a number", 120, 60, Number.NaN, Number.NaN, 10],
  ])("stays finite and still for %s", (_name, w, h, dx, dy, padding) => {
    const lean = leanTransform(w, h, dx, dy, padding);
    for (const value of Object.values(lean)) expect(Number.isFinite(value)).toBe(true);
    expect(lean.tx).toBe(0);
    expect(lean.ty).toBe(0);
  });

  it("never pulls away from the pointer, even in a wide padding band", () => {
    // Control 10 px, padding 20: at 24 px the raw factor 1 - 24/10 would be negative.
    const lean = leanTransform(50, 50, 24, -24, 20);
    expect(lean.tx).toBeGreaterThanOrEqual(0);
    expect(lean.ty).toBeLessThanOrEqual(0);
  });
});

describe("iconPull", () => {
  it.each([
    [0, 0],
    [0.5, 0],
    [-0.999, 0],
    [1, 0],
    [2, 0.2],
    [-2, -0.2],
    [10, 1.8],
  ])("offset %d -> %d", (d, moved) => {
    expect(iconPull(d)).toBeCloseTo(moved, 10);
  });

  it("always moves towards the pointer", () => {
    for (let d = -20; d <= 20; d += 0.25) expect(Math.sign(iconPull(d)) * Math.sign(d)).toBeGreaterThanOrEqual(0);
  });
});
