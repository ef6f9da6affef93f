import { describe, expect, it } from "vitest";
import { logMessage } from "./front-log";

describe("logMessage", () => {
  it("joins a text, a number and an object's indented JSON with spaces", () => {
    expect(logMessage(["connect", 3, { a: 1 }])).toBe('connect 3 {\n  "a": 1\n}');
  });

  it("writes a self-referring object as [Circular]", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(logMessage(["x", loop])).toBe("x [Circular]");
  });

  it("writes an error with its name, message and stack", () => {
    const error = new TypeError("bad");
    expect(logMessage([error])).toBe(`TypeError: bad\n${error.stack}`);
  });

  it.each<[unknown, string]>([
    [null, "null"],
    [undefined, "undefined"],
    [true, "true"],
    [[1, 2], "[\n  1,\n  2\n]"],
  ])("%j -> %j", (value, text) => {
    expect(logMessage([value])).toBe(text);
  });
});
