import { describe, expect, it } from "vitest";
import { CLICK_START, type ClickState, clickVersion, handleText, isNewer } from "./about-logic";

function clicks(times: number[], start: ClickState = CLICK_START) {
  let state = start;
  const explosions: number[] = [];
  times.forEach((at, i) => {
    const step = clickVersion(state, at);
    state = step.state;
    if (step.explode) explosions.push(i + 1);
  });
  return { state, explosions };
}

describe("clickVersion", () => {
  it.each([
    { name: "five quick clicks start nothing", times: [0, 100, 200, 300, 400], count: 5, explosions: [] },
    { name: "the sixth quick click explodes and shows the sun", times: [0, 100, 200, 300, 400, 500], count: 6, explosions: [6] },
    { name: "further clicks only lengthen the handles", times: [0, 100, 200, 300, 400, 500, 600, 5000], count: 8, explosions: [6] },
    { name: "a pause before the sixth resets the count yet explodes", times: [0, 100, 200, 300, 400, 1000], count: 1, explosions: [6] },
    { name: "the first click after a pause keeps the count at 1", times: [0, 600, 1200], count: 1, explosions: [] },
  ])("$name", ({ times, count, explosions }) => {
    const got = clicks(times);
    expect(got.state.count).toBe(count);
    expect(got.explosions).toEqual(explosions);
  });
});

describe("handleText", () => {
  const handle = { prefix: "Pi", letter: ["p", "P"] as const, suffix: "o" };
  it("uses the usual form once at count 1", () => expect(handleText(handle, 1, () => 0.9)).toBe("Pipo"));
  it("repeats the letter count times in the forms the draws pick", () => {
    const draws = [0.1, 0.7, 0.2, 0.9, 0.4, 0.6, 0.0];
    let i = 0;
    expect(handleText(handle, 7, () => draws[i++]!)).toBe("PipPpPpPpo");
  });
});

describe("isNewer", () => {
  const built = "2026-12-01T10:00:00.000000+00:00";
  it.each([
    { name: "the same instant is not newer", time: "2026-12-01T10:00:00Z", want: false },
    { name: "one second later is", time: "2026-12-01T10:00:01Z", want: true },
    { name: "earlier is not", time: "2026-11-30T10:00:00Z", want: false },
    { name: "an unreadable time is not", time: "soon", want: false },
  ])("$name", ({ time, want }) => expect(isNewer(time, built)).toBe(want));
});
