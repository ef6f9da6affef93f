/** The hidden animation's click state: the counter starts at 1, the last click far in the past. */
export type ClickState = { count: number; lastClick: number };

export const CLICK_START: ClickState = { count: 1, lastClick: Number.NEGATIVE_INFINITY };
export const CLICK_WINDOW_MS = 500;
export const SUN_AFTER = 5;

/**
 * One click on the version line at `now`: a slow click with the sun hidden starts over at 1; otherwise the
 * counter grows. `explode` says whether this click starts the explosion (the counter was already 5 or more).
 */
export function clickVersion(state: ClickState, now: number): { state: ClickState; explode: boolean } {
  const sunShown = state.count > SUN_AFTER;
  if (now - state.lastClick > CLICK_WINDOW_MS && !sunShown) {
    return { state: { count: 1, lastClick: now }, explode: state.count >= SUN_AFTER };
  }
  return { state: { count: state.count + 1, lastClick: now }, explode: state.count >= SUN_AFTER && !sunShown };
}

export type Handle = { prefix: string; letter: readonly [string, string]; suffix: string };

/** The shown handle: the letter `count` times, its usual form at 1, else each copy either form by `random`. */
export function handleText({ prefix, letter, suffix }: Handle, count: number, random: () => number = Math.random) {
  if (count <= 1) return prefix + letter[0] + suffix;
  let middle = "";
  for (let i = 0; i < count; i++) middle += random() < 0.5 ? letter[0] : letter[1];
  return prefix + middle + suffix;
}

export type UpdateState = "idle" | "checking" | "found" | "newest" | "failed";

/** Whether a published release is newer than this build; an unreadable time is not newer. */
export function isNewer(publishedTime: unknown, buildTime: string): boolean {
  const published = Date.parse(String(publishedTime));
  const built = Date.parse(buildTime);
  return Number.isFinite(published) && Number.isFinite(built) && published > built;
}
