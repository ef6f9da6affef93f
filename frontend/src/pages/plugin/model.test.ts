import { describe, expect, it } from "vitest";
import {
  type PluginUINode,
  detailUrl,
  matchingManifests,
  nodeView,
  parseDetailQuery,
  parseStorePageKey,
  readInstalledList,
  storeHasMore,
  storePageKey,
  tabFromHash,
  uninstallBody,
} from "./model";

const manifest = (name: unknown, icon = "") => ({ name, icon, version: "1.0.0", description: "d" });

describe("installed list", () => {
  it.each<[string, string[]]>([
    ["", ["abc-tool", "Weather", "x"]],
    ["ABC", ["abc-tool"]],
    ["ea", ["Weather"]],
    ["nothing", []],
  ])("search %j keeps %j, dropping empty and nameless entries", (search, names) => {
    const list = [manifest("abc-tool"), {}, manifest(""), { icon: "i" }, manifest("Weather"), manifest("x"), null];
    expect(matchingManifests(list, search).map((e) => e.name)).toEqual(names);
  });

  it("reads every state, keeps the manifest icon for an empty one, and survives one failed read", async () => {
    const calls: string[] = [];
    const invoke = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push(cmd + ":" + String(args?.name ?? ""));
      if (cmd === "plugsys_get_list") return [manifest("a", "data:a"), manifest("b", "data:b"), manifest("c")] as T;
      if (args?.name === "a") return { disabled: true, icon_b64: "data:state-a" } as T;
      if (args?.name === "b") return { disabled: false, icon_b64: "" } as T;
      throw new Error("plug-in thread gone");
    };
    const list = await readInstalledList(invoke, "");
    expect(list.map((e) => [e.name, e.icon, e.disabled])).toEqual([
      ["a", "data:state-a", true],
      ["b", "data:b", false],
      ["c", "", undefined], // its state is unknown, but it is still listed
    ]);
    expect(calls).toEqual(["plugsys_get_list:", "plugsys_get_state:a", "plugsys_get_state:b", "plugsys_get_state:c"]);
  });

  it("rejects when the list itself cannot be read", async () => {
    const invoke = async <T,>(): Promise<T> => {
      throw new Error("no plug-in system");
    };
    await expect(readInstalledList(invoke, "")).rejects.toThrow("no plug-in system");
  });
});

describe("detail route", () => {
  it("carries the whole entry and the flag through the address", () => {
    const entry = { name: "a&b=c?", icon: "data:image/png;base64,AA==", disabled: false, permissions: ["ui"] };
    const url = new URL(detailUrl(entry, true), "http://x");
    expect(url.pathname).toBe("/plugin/pluginInfo");
    expect(url.searchParams.get("local")).toBe("true");
    const query = Object.fromEntries(url.searchParams);
    expect(parseDetailQuery(query)).toEqual({ entry, local: true });
  });

  it.each<[Record<string, unknown>]>([
    [{}],
    [{ plugin: "{}" }],
    [{ local: "true" }],
    [{ plugin: "{not json", local: "true" }],
    [{ plugin: "[1]", local: "false" }],
    [{ plugin: ["{}", "{}"], local: "true" }],
  ])("a malformed query %j gives no entry", (query) => {
    expect(parseDetailQuery(query)).toBeNull();
  });

  it.each([
    ["", "installed"],
    ["#market", "market"],
    ["#installed", "installed"],
    ["#other", "other"],
  ])("hash %j selects %j", (hash, tab) => expect(tabFromHash(hash)).toBe(tab));

  it("fills the first {pluginName} only, and an empty text for a nameless plug-in", () => {
    expect(uninstallBody("Remove {pluginName}? {pluginName}", "$&x")).toBe("Remove $&x? {pluginName}");
    expect(uninstallBody("Remove {pluginName}?", undefined)).toBe("Remove ?");
  });
});

describe("settings nodes", () => {
  const node = (type: string, value: unknown): PluginUINode => ({ node_id: "n", visibility: true, disabled: false, content: { type, value } });
  it.each<[PluginUINode, unknown]>([
    [node("Text", "hello"), { kind: "Text", text: "hello" }],
    [node("Button", { primary: true, text: "Go", callback_fun_id: "f1" }), { kind: "Button", text: "Go", primary: true, funcId: "f1" }],
    [node("Button", { text: "Go", callback_fun_id: "f1" }), { kind: "Button", text: "Go", primary: false, funcId: "f1" }],
    [node("Dropdown", { options: ["a", 3, "b"], callback_fun_id: "f2" }), { kind: "Dropdown", options: ["a", "b"], funcId: "f2" }],
    [node("Input", { text: "v", callback_fun_id: "f3" }), { kind: "Input", text: "v", funcId: "f3" }],
    [node("HtmlDocument", "<b>x</b>"), { kind: "HtmlDocument", html: "<b>x</b>" }],
    [node("Slider", { value: 1 }), null],
    [{ node_id: "n", visibility: true, disabled: false } as unknown as PluginUINode, null],
  ])("%j is shown as %j", (input, view) => expect(nodeView(input)).toEqual(view));
});

describe("store pages", () => {
  it("keys a page by provider, number, search text and size, and reads the key back", () => {
    expect(storePageKey("official", 2, "")).toBe("official__split__2__split____split__20");
    expect(parseStorePageKey(storePageKey("official", 3, "wea"))).toEqual({ provider: "official", page: 3, search: "wea", limit: 20 });
  });

  const full = Array.from({ length: 20 }, (_, i) => i);
  it.each<[string, unknown[][], boolean]>([
    ["one full page", [full], true],
    ["a full page then an empty one", [full, []], false],
    ["seven items", [full.slice(0, 7)], false],
    ["an empty store", [[]], false],
    ["no page at all", [], false],
  ])("%s: more may follow = %j", (_, pages, more) => expect(storeHasMore(pages)).toBe(more));
});
