// The device share link carried by a QR code, and reading one back.
import { PRODUCT_SITE_URL } from "../lib/site";

export type SharedDevice = { name: string; addr: string; authkey?: string | undefined };
export type DecodedDevice = { name: string; addr: string; authkey: string; connect_type: "SPP" };

/** Each value is percent-encoded, so a name with "&" or "#" or a key with "+" comes back as it was. */
export function deviceQrLink(device: SharedDevice, base: string = PRODUCT_SITE_URL): string {
  const mac = device.addr.replaceAll(":", "");
  return (
    `${base}/open?source=deviceQr&name=${encodeURIComponent(device.name)}` +
    `&mac=${encodeURIComponent(mac)}&authkey=${encodeURIComponent(device.authkey ?? "")}`
  );
}

/** The device a share link names, or null without both a name and an address. */
export function parseDeviceQrLink(link: string): DecodedDevice | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  const name = url.searchParams.get("name");
  const mac = url.searchParams.get("mac");
  if (!name || !mac) return null;
  const addr = (mac.match(/.{1,2}/g) ?? []).join(":");
  return { name, addr, authkey: url.searchParams.get("authkey") ?? "", connect_type: "SPP" };
}
