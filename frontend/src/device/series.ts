// The four wearable series and the pictures we draw for them, picked by device name.
import bandProImg from "../assets/series/xiaomi-band-pro.svg";
import bandProMini from "../assets/series/xiaomi-band-pro-mini.svg";
import bandImg from "../assets/series/xiaomi-band.svg";
import bandMini from "../assets/series/xiaomi-band-mini.svg";
import watchImg from "../assets/series/xiaomi-watch.svg";
import watchMini from "../assets/series/xiaomi-watch-mini.svg";
import redmiImg from "../assets/series/redmi-watch.svg";
import redmiMini from "../assets/series/redmi-watch-mini.svg";

export type Series = { name: string; img: string; miniImg: string; nameRegex: RegExp };

export const DeviceSeries: readonly Series[] = [
  { name: "Xiaomi Band Pro series", img: bandProImg, miniImg: bandProMini, nameRegex: /Xiaomi Smart Band \w\w? Pro .{4}|小米手环\w\w? Pro/i },
  { name: "Xiaomi Band series", img: bandImg, miniImg: bandMini, nameRegex: /Xiaomi Smart Band \w\w? ?\S{4}?|小米手环\w\w?/i },
  { name: "Xiaomi Watch S series", img: watchImg, miniImg: watchMini, nameRegex: /Xiaomi Watch S\w (eSIM )?\S{4}/i },
  { name: "REDMI Watch series", img: redmiImg, miniImg: redmiMini, nameRegex: /Redmi Watch \w/i },
];

/** Index of the first series whose pattern matches the name, or -1. */
export function matchSeries(name: string | undefined): number {
  if (!name) return -1;
  return DeviceSeries.findIndex((s) => s.nameRegex.test(name));
}

/** The series shown for a device: the first match, else the first series. */
export function seriesIndexOf(name: string | undefined): number {
  return Math.max(0, matchSeries(name));
}
