import { describe, expect, it } from "vitest";
import { createBridge } from "../client";
import { isSettled } from "../testing/fake-transport";
import {
  CLOSED_TEXT,
  TOKEN_STORAGE_KEY,
  type WebSocketLike,
  createWebSocketTransport,
  rigSocketUrl,
  rigToken,
} from "./websocket";

class FakeWebSocket implements WebSocketLike {
  static made: FakeWebSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  constructor(readonly url: string) {
    FakeWebSocket.made.push(this);
  }
  send(data: string): void {
    if (this.readyState !== 1) throw new Error("InvalidStateError");
    this.sent.push(data);
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  receive(data: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data }));
  }
  fail(): void {
    this.readyState = 3;
    this.onerror?.(new Event("error"));
    this.onclose?.(new CloseEvent("close", { code: 1006 }));
  }
}

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (key) => data.get(key) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (key) => void data.delete(key),
    setItem: (key, value) => void data.set(key, String(value)),
  };
}

const refusingStorage: Storage = {
  ...memoryStorage(),
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("SecurityError");
  },
};

describe("rigToken", () => {
  it.each([
    { name: "query token", search: "?token=abc123", stored: {}, token: "abc123", kept: "abc123" },
    { name: "query beats stored", search: "?x=1&token=new", stored: { [TOKEN_STORAGE_KEY]: "old" }, token: "new", kept: "new" },
    { name: "stored after navigation", search: "", stored: { [TOKEN_STORAGE_KEY]: "old" }, token: "old", kept: "old" },
    { name: "empty query falls back", search: "?token=", stored: { [TOKEN_STORAGE_KEY]: "old" }, token: "old", kept: "old" },
    { name: "neither", search: "?other=1", stored: {}, token: null, kept: null },
  ])("$name", ({ search, stored, token, kept }) => {
    const storage = memoryStorage(stored);
    expect(rigToken(search, storage)).toBe(token);
    expect(storage.getItem(TOKEN_STORAGE_KEY)).toBe(kept);
  });

  it.each([
    { name: "refused storage still allows the query token", search: "?token=t1", storage: refusingStorage, token: "t1" },
    { name: "refused storage without a query has no token", search: "", storage: refusingStorage, token: null },
    { name: "no storage at all", search: "?token=t2", storage: null, token: "t2" },
  ])("$name", ({ search, storage, token }) => {
    expect(rigToken(search, storage)).toBe(token);
  });
});

describe("rigSocketUrl", () => {
  it.each([
    { protocol: "http:", host: "127.0.0.1:4711", token: "0a1b", url: "ws://127.0.0.1:4711/bridge?token=0a1b" },
    { protocol: "http:", host: "127.0.0.1:1", token: "a&b=c d", url: "ws://127.0.0.1:1/bridge?token=a%26b%3Dc%20d" },
    { protocol: "https:", host: "127.0.0.1:2", token: "t", url: "wss://127.0.0.1:2/bridge?token=t" },
  ])("$protocol $host $token", ({ protocol, host, token, url }) => {
    expect(rigSocketUrl(protocol, host, token)).toBe(url);
  });
});

describe("the WebSocket transport", () => {
  function setup() {
    FakeWebSocket.made = [];
    const bridge = createBridge(createWebSocketTransport("ws://127.0.0.1:9/bridge?token=t", FakeWebSocket));
    const socket = FakeWebSocket.made[0]!;
    return { bridge, socket };
  }

  it("connects once to the given URL and holds calls until the socket opens", async () => {
    const { bridge, socket } = setup();
    expect(FakeWebSocket.made.map((s) => s.url)).toEqual(["ws://127.0.0.1:9/bridge?token=t"]);
    const a = bridge.invoke<string>("a");
    const b = bridge.invoke<string>("b");
    expect(socket.sent).toEqual([]);

    socket.open();
    const sent = socket.sent.map((text) => JSON.parse(text));
    expect(sent.map((m) => m.cmd)).toEqual(["a", "b"]);
    void bridge.invoke("c");
    expect(socket.sent).toHaveLength(3);

    socket.receive(JSON.stringify({ kind: "answer", id: sent[1].id, ok: "B" }));
    socket.receive(JSON.stringify({ kind: "answer", id: sent[0].id, ok: "A" }));
    expect(await Promise.all([a, b])).toEqual(["A", "B"]);
  });

  it("ignores frames that are not text", async () => {
    const { bridge, socket } = setup();
    socket.open();
    const call = bridge.invoke("a");
    const { id } = JSON.parse(socket.sent[0]!);
    socket.receive(new ArrayBuffer(4));
    expect(await isSettled(call)).toBe(false);
    socket.receive(JSON.stringify({ kind: "answer", id, ok: 1 }));
    expect(await call).toBe(1);
  });

  it.each([
    { name: "after it was open", openFirst: true },
    { name: "before it ever opened", openFirst: false },
  ])("rejects pending and later calls when the socket closes $name", async ({ openFirst }) => {
    const { bridge, socket } = setup();
    if (openFirst) socket.open();
    const pending = bridge.invoke("a");
    socket.fail();
    await expect(pending).rejects.toThrow(CLOSED_TEXT);
    await expect(bridge.invoke("b")).rejects.toThrow(CLOSED_TEXT);
    expect(socket.sent.length).toBe(openFirst ? 1 : 0);
  });

  it("keeps the token out of the error texts", async () => {
    FakeWebSocket.made = [];
    const bridge = createBridge(createWebSocketTransport("ws://127.0.0.1:9/bridge?token=secret0", FakeWebSocket));
    const pending = bridge.invoke("a");
    FakeWebSocket.made[0]!.fail();
    const error = (await pending.catch((e: unknown) => e)) as Error;
    expect(error.message).not.toContain("secret0");
  });
});
