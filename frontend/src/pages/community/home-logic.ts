// The rules of the community home list that need no page: the page key, the provider choice, the search kept
// in the location hash, and the address a banner leads to.
import { PRODUCT_SITE_URL } from "../../lib/site";
import type { ProviderError } from "../../providers/registry";
import { DETAIL_ROUTE } from "../../dialogs/app-events";

export const PAGE_SIZE = 10;
export const PROVIDER_KEY = "community_provider";
const SPLIT = "__split__";

export type Author = { name?: string | null; author_url?: string | null };
export type Item = {
  name?: string | null;
  restype?: string | null;
  description?: string | null;
  preview?: string[] | null;
  icon?: string | null;
  source_url?: string | null;
  author?: Author[] | null;
  _bandbbs_ext_supported_device?: string | null;
  _bandbbs_ext_resource_id?: number | null;
};
export type Manifest = { item: Item; downloads: Record<string, { version?: string; file_name?: string }> };
export type Banner = {
  background?: string;
  title?: string;
  description?: string;
  foreground?: string | { src?: string };
  button?: { text?: string; url?: string };
};
export type DeviceMapItem = { name?: string; codename?: string };

export function pageKey(provider: string, page: number, search: string, size = PAGE_SIZE): string {
  return [provider, String(page), search, String(size)].join(SPLIT);
}

export function splitPageKey(key: string): { provider: string; page: number; search: string; size: number } {
  const parts = key.split(SPLIT);
  const size = Number(parts.pop());
  const page = Number(parts[1]);
  // A search text may itself hold the separator: everything between the page number and the size is it.
  return { provider: parts[0] ?? "", page, search: parts.slice(2).join(SPLIT), size };
}

type Named = { name: string };

/** The provider to show: the wanted one, else the first without a refresh error, else the first. */
export function chooseProvider<C extends Named>(clients: readonly C[], errors: readonly ProviderError[], wanted: string | null): C | undefined {
  const name = wanted ?? "official";
  const failed = new Set(errors.map((e) => e.name));
  return clients.find((c) => c.name === name) ?? clients.find((c) => !failed.has(c.name)) ?? clients[0];
}

/** The hash object; an absent or unreadable hash is an empty object. */
export function readHash(hash: string): Record<string, unknown> {
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(decodeURIComponent(text));
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function searchFromHash(hash: string): string {
  const search = readHash(hash).search;
  return typeof search === "string" ? search : "";
}

/** The hash with `search` set, other keys kept. */
export function hashWithSearch(hash: string, search: string): string {
  return "#" + encodeURIComponent(JSON.stringify({ ...readHash(hash), search }));
}

/** Where a banner's address leads: a page of the app, the browser, or nowhere. */
export function bannerTarget(url: string | undefined, site = PRODUCT_SITE_URL): { route: string } | { browser: string } | null {
  if (!url) return null;
  if (!url.startsWith(site)) return { browser: url };
  let params: URLSearchParams;
  try {
    params = new URL(url).searchParams;
  } catch {
    params = new URLSearchParams();
  }
  const name = params.get("res") ?? "";
  const provider = params.get("provider") ?? "";
  return { route: detailRoute(name, provider) };
}

export function detailRoute(name: string, provider: string): string {
  return `${DETAIL_ROUTE}?name=${encodeURIComponent(name)}&provider=${encodeURIComponent(provider)}`;
}

/** The key by which a provider opens the item. */
export function itemKey(item: Item, provider: string): string {
  if (provider === "bandbbs" && item._bandbbs_ext_resource_id !== null && item._bandbbs_ext_resource_id !== undefined) {
    return String(item._bandbbs_ext_resource_id);
  }
  return String(item.name ?? "");
}

/** The resource link a share menu gives. */
export function resourceLink(name: string, provider: string, site = PRODUCT_SITE_URL): string {
  return encodeURI(site + "/open?source=res&res=" + name + "&provider=" + provider);
}

/** The QR code's next size: 64 larger while below 256, else back to 64. */
export const nextQrSize = (size: number) => (size < 256 ? size + 64 : 64);

/** A state a provider reports, as one line. */
export function stateText(state: unknown): string {
  if (typeof state === "string") return state;
  if (state === null || state === undefined) return "null";
  if (typeof state === "object") {
    const o = state as Record<string, unknown>;
    const inner = Object.values(o)[0];
    const message = o.message ?? (inner && typeof inner === "object" ? (inner as Record<string, unknown>).message : inner);
    const key = Object.keys(o)[0] ?? "";
    return message !== undefined ? `${key}: ${String(message)}` : JSON.stringify(state);
  }
  return String(state);
}

export const BRACKET_START = "〈『〖《【〘「〔〚（｛";
export const hangsBracket = (name: string) => name.length > 0 && BRACKET_START.includes(name[0]!);
