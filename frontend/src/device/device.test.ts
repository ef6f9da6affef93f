import { describe, expect, it, vi } from "vitest";
import { connect_sequence } from "./connect";
import { lookupText } from "../i18n/texts";
import { elapsedSince, formatBytes } from "./format";
import { deviceQrLink, parseDeviceQrLink } from "./qr-link";
import { matchSeries, seriesIndexOf } from "./series";

describe("formatBytes", () => {
  it.each([
    [0, undefined, "0 Bytes"],
    [100, undefined, "100 Bytes"],
    [1023, undefined, "1023 Bytes"],
    [1024, undefined, "1 KB"],
    [1536, undefined, "1.5 KB"],
    [1048576, undefined, "1 MB"],
    [0.5, undefined, "0.5 Bytes"],
    [1234567, 1, "1.2 MB"],
    [1234567, -3, "1 MB"],
    [2 ** 100, 0, "1048576 YB"],
  ])("%s with %s decimals -> %s", (value, decimals, text) => {
    expect(formatBytes(value, decimals)).toBe(text);
  });
});

describe("elapsed time", () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, "0秒"],
    [59, "59秒"],
    [90, "1分钟"],
    [3599, "59分钟"],
    [3600, "1小时"],
    [86399, "23小时"],
    [86400 * 3, "3天"],
  ])("%s s ago -> %s", (ago, text) => {
    expect(elapsedSince(now / 1000 - ago, (key) => lookupText("zh_CN", key), now)).toBe(text);
  });

  it.each([
    [59, "59 s"],
    [90, "1 min"],
    [7200, "2 h"],
    [86400 * 3, "3 d"],
  ])("in English %s s ago -> %s", (ago, text) => {
    expect(elapsedSince(now / 1000 - ago, (key) => lookupText("en_US", key), now)).toBe(text);
  });
});

describe("series by name", () => {
  it.each([
    ["Xiaomi Smart Band 9 Pro A1B2", 0],
    ["小米手环8 Pro", 0],
    ["Xiaomi Smart Band 9 1A2B", 1],
    ["xiaomi smart band 8 ab12", 1],
    ["Xiaomi Smart Band 10", -1],
    ["小米手环9", 1],
    ["Xiaomi Watch S3 1A2B", 2],
    ["Xiaomi Watch S4 eSIM 1A2B", 2],
    ["Redmi Watch 5", 3],
    ["REDMI WATCH 4", 3],
    ["Sim Watch", -1],
    ["", -1],
  ])("%s -> %s", (name, index) => {
    expect(matchSeries(name)).toBe(index);
    expect(seriesIndexOf(name)).toBe(Math.max(0, index));
  });
});

describe("connect sequence", () => {
  function run(fail?: string) {
    const calls: [string, unknown][] = [];
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === "frontend_log") return null;
      if (cmd === fail) throw new Error("no");
      return null;
    }) as never;
    const pauses: number[] = [];
    const pause = async (ms: number) => {
      pauses.push(ms);
      calls.push(["pause", ms]);
    };
    return { calls, pauses, go: () => connect_sequence("AA:BB", "Band", "key", invoke, pause) };
  }
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});

  it("connects, says hello, pauses 500 ms, authenticates and asks the codename", async () => {
    const { calls, go } = run();
    await expect(go()).resolves.toBe(true);
    expect(calls).toEqual([
      ["miwear_connect", { addr: "AA:BB", name: "Band" }],
      ["miwear_start_hello", undefined],
      ["pause", 500],
      ["miwear_start_auth", { authKey: "key" }],
      ["miwear_get_codename", undefined],
    ]);
  });

  it.each([
    ["miwear_connect", "connect.failed", ["miwear_connect"]],
    ["miwear_start_hello", "connect.handshakeFailed", ["miwear_connect", "miwear_start_hello"]],
    ["miwear_start_auth", "connect.authFailed", ["miwear_connect", "miwear_start_hello", "pause", "miwear_start_auth"]],
  ])("a failing %s rejects with %s and stops there", async (cmd, key, seen) => {
    const { calls, go } = run(cmd);
    await expect(go()).rejects.toThrow(key);
    expect(calls.map((c) => c[0])).toEqual(seen);
  });

  it("a failing codename request is ignored", async () => {
    const { go } = run("miwear_get_codename");
    await expect(go()).resolves.toBe(true);
  });
});

describe("device share link", () => {
  it.each([
    [{ name: "Band", addr: "AA:BB:CC:DD:EE:FF", authkey: "k1" }, "https://site.test/open?source=deviceQr&name=Band&mac=AABBCCDDEEFF&authkey=k1"],
    // Every value is percent-encoded, so names and keys with query characters come back unchanged.
    [{ name: "A&B #1 +x", addr: "aa:bb:cc:dd:ee:ff", authkey: "a+b=c&d" }, "https://site.test/open?source=deviceQr&name=A%26B%20%231%20%2Bx&mac=aabbccddeeff&authkey=a%2Bb%3Dc%26d"],
    [{ name: "小米手环8", addr: "01:02:03:04:05:06" }, "https://site.test/open?source=deviceQr&name=%E5%B0%8F%E7%B1%B3%E6%89%8B%E7%8E%AF8&mac=010203040506&authkey="],
  ] as [{ name: string; addr: string; authkey?: string }, string][])("%o round trips", (device, link) => {
    expect(deviceQrLink(device, "https://site.test")).toBe(link);
    expect(parseDeviceQrLink(link)).toEqual({ name: device.name, addr: device.addr, authkey: device.authkey ?? "", connect_type: "SPP" });
  });

  it.each([
    ["https://s.test/open?source=deviceQr&name=Band", null],
    ["https://s.test/open?source=deviceQr&mac=AABBCCDDEEFF", null],
    ["https://s.test/open?source=deviceQr&name=&mac=AABBCCDDEEFF", null],
    ["not a link", null],
    ["https://s.test/open?source=deviceQr&name=Band&mac=AABBCCDDEEFF", { name: "Band", addr: "AA:BB:CC:DD:EE:FF", authkey: "", connect_type: "SPP" }],
    ["tarvelin://open?source=deviceQr&name=B+and&mac=aabbccddeeff&authkey=x", { name: "B and", addr: "aa:bb:cc:dd:ee:ff", authkey: "x", connect_type: "SPP" }],
  ])("reading %s", (link, device) => {
    expect(parseDeviceQrLink(link)).toEqual(device);
  });
});
