// Pictures named by remote data reach the page as data addresses fetched by the core, never loaded by the
// page from another origin.
import { useCommandQueryUnless } from "../../device/query";

const STILL = { revalidateOnFocus: false, revalidateOnReconnect: false, revalidateIfStale: false, shouldRetryOnError: false };

/** The data address of the picture at `url`: undefined while it loads, null when there is none or it failed. */
export function useRemoteImage(url: unknown): string | null | undefined {
  const text = typeof url === "string" ? url.trim() : "";
  const direct = text.startsWith("data:");
  const fetchable = /^https?:\/\//i.test(text);
  const query = useCommandQueryUnless<string>(!fetchable, STILL, "image_url_to_base64_data_url", { url: text });
  if (direct) return text;
  if (!fetchable) return null;
  if (query.error !== undefined) return null;
  return typeof query.data === "string" ? query.data : undefined;
}
