/** The product web site's base address (scheme and host, no trailing slash); set at build time. */
export const PRODUCT_SITE_URL: string = String(
  import.meta.env.VITE_PRODUCT_SITE_URL ?? "https://tarvelin.invalid",
).replace(/\/+$/, "");
