// The plug-in area's records and the pure rules behind its views: reading the installed list, the detail
// route's address, the settings nodes' kinds and the store's paged-cache keys.

/** A plug-in as listed: the manifest's fields, the state's icon and, for an installed one, its disabled flag. */
export type PluginListEntry = {
  name?: string;
  icon?: string;
  version?: string;
  description?: string;
  author?: string;
  website?: string;
  api_level?: number;
  permissions?: string[];
  /** Unknown (undefined) for a store item, and for an installed plug-in whose state could not be read. */
  disabled?: boolean;
  [field: string]: unknown;
};

export type PluginState = { disabled: boolean; icon_b64: string };

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** The manifests whose name holds `search` (letter case ignored); empty entries and nameless ones are dropped. */
export function matchingManifests(list: unknown, search: string): PluginListEntry[] {
  if (!Array.isArray(list)) return [];
  const needle = search.toLowerCase();
  return list.filter(
    (entry): entry is PluginListEntry =>
      typeof entry === "object" &&
      entry !== null &&
      Object.keys(entry).length > 0 &&
      typeof (entry as PluginListEntry).name === "string" &&
      (entry as PluginListEntry).name !== "" &&
      (entry as PluginListEntry).name!.toLowerCase().includes(needle),
  );
}

/** An entry with what its state read says: a non-empty icon text replaces the manifest's, and the flag. */
export function withState(entry: PluginListEntry, state: PluginState | null): PluginListEntry {
  if (!state) return { ...entry };
  const entryWithFlag: PluginListEntry = { ...entry, disabled: state.disabled === true };
  if (typeof state.icon_b64 === "string" && state.icon_b64 !== "") entryWithFlag.icon = state.icon_b64;
  return entryWithFlag;
}

/**
 * One pass of the installed list: the listed plug-ins matching `search`, each with its state, read side by
 * side. A state read that fails leaves that entry as the manifest has it, so one broken plug-in does not
 * hide the others. Rejects only when the list itself cannot be read.
 */
export async function readInstalledList(invoke: Invoke, search: string): Promise<PluginListEntry[]> {
  const manifests = matchingManifests(await invoke<unknown>("plugsys_get_list"), search);
  return Promise.all(
    manifests.map((entry) =>
      invoke<PluginState>("plugsys_get_state", { name: entry.name }).then(
        (state) => withState(entry, state),
        () => withState(entry, null),
      ),
    ),
  );
}

export const DETAIL_ROUTE = "/plugin/pluginInfo";

export function detailUrl(entry: PluginListEntry, local: boolean): string {
  return `${DETAIL_ROUTE}?plugin=${encodeURIComponent(JSON.stringify(entry))}&local=${local ? "true" : "false"}`;
}

/** The detail route's entry and flag, or null when the query is missing or malformed. */
export function parseDetailQuery(query: Record<string, unknown>): { entry: PluginListEntry; local: boolean } | null {
  const { plugin, local } = query;
  if (typeof plugin !== "string" || typeof local !== "string") return null;
  try {
    const entry: unknown = JSON.parse(plugin);
    const flag: unknown = JSON.parse(local);
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) return null;
    return { entry: entry as PluginListEntry, local: flag === true };
  } catch {
    return null;
  }
}

/** The tab a location hash names; any other text is kept, so it selects a tab that shows neither list. */
export function tabFromHash(hash: string): string {
  const name = hash.startsWith("#") ? hash.slice(1) : hash;
  return name === "" ? "installed" : name;
}

export type PluginUINode = {
  node_id: string;
  visibility: boolean;
  disabled: boolean;
  content: { type: string; value: unknown };
};

export type NodeView =
  | { kind: "Text"; text: string }
  | { kind: "Button"; text: string; primary: boolean; funcId: string }
  | { kind: "Dropdown"; options: string[]; funcId: string }
  | { kind: "Input"; text: string; funcId: string }
  | { kind: "HtmlDocument"; html: string };

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** What a node shows, or null for a kind this page does not know (it then renders nothing). */
export function nodeView(node: PluginUINode): NodeView | null {
  const content = node?.content;
  if (!content || typeof content !== "object") return null;
  const value = content.value as Record<string, unknown> | string | null | undefined;
  const field = (name: string) => (value && typeof value === "object" ? value[name] : undefined);
  switch (content.type) {
    case "Text":
      return { kind: "Text", text: text(value) };
    case "HtmlDocument":
      return { kind: "HtmlDocument", html: text(value) };
    case "Button":
      return { kind: "Button", text: text(field("text")), primary: field("primary") === true, funcId: text(field("callback_fun_id")) };
    case "Dropdown": {
      const options = field("options");
      return {
        kind: "Dropdown",
        options: Array.isArray(options) ? options.filter((o): o is string => typeof o === "string") : [],
        funcId: text(field("callback_fun_id")),
      };
    }
    case "Input":
      return { kind: "Input", text: text(field("text")), funcId: text(field("callback_fun_id")) };
    default:
      return null;
  }
}

export const STORE_PAGE_SIZE = 20;
const SPLIT = "__split__";

export function storePageKey(provider: string, page: number, search: string): string {
  return [provider, String(page), search, String(STORE_PAGE_SIZE)].join(SPLIT);
}

export function parseStorePageKey(key: string): { provider: string; page: number; search: string; limit: number } {
  const [provider = "", page = "0", search = "", limit = String(STORE_PAGE_SIZE)] = key.split(SPLIT);
  return { provider, page: Number.parseInt(page, 10), search, limit: Number.parseInt(limit, 10) };
}

/** Whether more store pages may follow the pages held: only while the last one is present and full. */
export function storeHasMore(pages: readonly (readonly unknown[] | undefined)[]): boolean {
  const last = pages[pages.length - 1];
  return pages.length > 0 && Array.isArray(last) && last.length >= STORE_PAGE_SIZE;
}

/** The first "{pluginName}" of `body` replaced by `name`. */
export function uninstallBody(body: string, name: string | undefined): string {
  return body.replace("{pluginName}", () => name ?? "");
}
