import { describe, expect, it } from "vitest";
import { NOT_AVAILABLE_TEXT, type PageEnvironment, selectTransport } from "./select";
import type { WebSocketFactory, WebSocketLike } from "./transports/websocket";

const opened: string[] = [];
const RecordingSocket = class {
  readyState = 0;
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  constructor(url: string) {
    opened.push(url);
  }
  send() {}
} as unknown as WebSocketFactory & (new (url: string) => WebSocketLike);

function env(overrides: Partial<PageEnvironment>): PageEnvironment {
  return {
    mock: undefined,
    protocol: "http:",
    host: "127.0.0.1:5000",
    search: "",
    storage: null,
    WebSocket: RecordingSocket,
    window,
    ...overrides,
  };
}

describe("selectTransport", () => {
  it.each([
    { name: "a mock bridge wins over everything", page: { mock: { invoke: () => 1 }, protocol: "tarvelin-app:" }, kind: "mock" },
    { name: "the window's own scheme", page: { protocol: "tarvelin-app:", search: "?token=t" }, kind: "window" },
    { name: "the rig with a token", page: { search: "?token=abc" }, kind: "websocket" },
    { name: "a mock without invoke is ignored", page: { mock: {}, protocol: "tarvelin-app:" }, kind: "window" },
  ])("$name -> $kind", ({ page, kind }) => {
    expect(selectTransport(env(page)).kind).toBe(kind);
  });

  it.each([
    { name: "http without a token", page: { search: "?x=1" } },
    { name: "a file page", page: { protocol: "file:", search: "?token=abc" } },
    { name: "no WebSocket class", page: { search: "?token=abc", WebSocket: undefined } },
  ])("fails with the not-available text for $name", ({ page }) => {
    expect(() => selectTransport(env(page))).toThrow(NOT_AVAILABLE_TEXT);
  });

  it("opens the rig socket on the page's own host with the token", () => {
    opened.length = 0;
    selectTransport(env({ host: "127.0.0.1:4711", search: "?token=f00d" })).transport.start({
      message() {},
      closed() {},
    });
    expect(opened).toEqual(["ws://127.0.0.1:4711/bridge?token=f00d"]);
  });
});
