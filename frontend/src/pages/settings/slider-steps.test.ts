import { describe, expect, it } from "vitest";
import { sliderStretch, stepsBetween } from "./slider-steps";

describe("stepsBetween", () => {
  it.each([
    { name: "a drag up writes every value passed", from: 5, to: 12, want: [6, 7, 8, 9, 10, 11, 12] },
    { name: "a drag down too", from: 12, to: 9, want: [11, 10, 9] },
    { name: "one step", from: 5, to: 6, want: [6] },
    { name: "no move writes nothing", from: 5, to: 5, want: [] },
    { name: "a stored value above the range counts from the top end", from: 50, to: 18, want: [19, 18] },
    { name: "the first report at the end a stored 50 sits at is written", from: 50, to: 20, want: [20] },
    { name: "a stored value below the range counts from the bottom", from: 0, to: 4, want: [4] },
  ])("$name", ({ from, to, want }) => {
    expect(stepsBetween(from, to, 3, 20, 1)).toEqual(want);
  });
});

describe("sliderStretch", () => {
  it.each([
    { name: "inside the slider it rests", x: 150, want: { scale: 1, shift: 0 } },
    { name: "10 px beyond the right edge", x: 310, want: { scale: 1.05, shift: 4.875 } },
    { name: "the overshoot stops at 20 px", x: 400, want: { scale: 1.1, shift: 9.5 } },
    { name: "to the left it shifts left", x: 90, want: { scale: 1.05, shift: -4.875 } },
  ])("$name", ({ x, want }) => {
    const got = sliderStretch(x, 100, 300, 200);
    expect(got.scale).toBeCloseTo(want.scale, 6);
    expect(got.shift).toBeCloseTo(want.shift, 6);
  });
});
