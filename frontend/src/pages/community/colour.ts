// Colours taken from pictures, and text colours that stay readable on them (WCAG 2.0 contrast).
export type Rgb = readonly [number, number, number];

const channel = (c: number) => {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};

export function relativeLuminance([r, g, b]: Rgb): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const rgbaCss = ([r, g, b]: Rgb, alpha = 1) => `rgba(${r}, ${g}, ${b}, ${alpha})`;

export type PreferredColour = { name: string; rgb: Rgb };

const DEFAULT_PREFER: PreferredColour[] = [
  { name: "black", rgb: [0, 0, 0] },
  { name: "white", rgb: [255, 255, 255] },
];

/**
 * `fg` itself when it reaches `threshold` against `bg`; else the first preferred colour that does; else the
 * fallback. `isFallback` tells whether `fg` had to be replaced.
 */
export function getContrastSafeCssColor(
  _colour: unknown,
  {
    fg,
    bg,
    threshold = 4.5,
    fallback = "var(--colorBrandForeground1)",
    prefer = DEFAULT_PREFER,
  }: { fg: Rgb; bg: Rgb; threshold?: number; fallback?: string; prefer?: readonly PreferredColour[] },
): { color: string; isFallback: boolean } {
  if (contrastRatio(fg, bg) >= threshold) return { color: rgbaCss(fg), isFallback: false };
  const found = prefer.find((p) => contrastRatio(p.rgb, bg) >= threshold);
  return found ? { color: found.name, isFallback: true } : { color: fallback, isFallback: true };
}

/**
 * The most common colour of a picture's pixels, by 4-bit buckets per channel, averaged within the bucket; the
 * mostly opaque pixels count, or, in a faint picture, every pixel that is not wholly transparent.
 */
export function dominantColourOf(pixels: Uint8ClampedArray): Rgb {
  for (const minAlpha of [128, 1]) {
    const buckets = new Map<number, [number, number, number, number]>();
    for (let i = 0; i + 3 < pixels.length; i += 4) {
      if ((pixels[i + 3] ?? 0) < minAlpha) continue;
      const r = pixels[i] ?? 0;
      const g = pixels[i + 1] ?? 0;
      const b = pixels[i + 2] ?? 0;
      const key = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
      const sum = buckets.get(key) ?? [0, 0, 0, 0];
      sum[0] += r;
      sum[1] += g;
      sum[2] += b;
      sum[3] += 1;
      buckets.set(key, sum);
    }
    let best: [number, number, number, number] | null = null;
    for (const sum of buckets.values()) if (!best || sum[3] > best[3]) best = sum;
    if (best) return [Math.round(best[0] / best[3]), Math.round(best[1] / best[3]), Math.round(best[2] / best[3])];
  }
  throw new Error("the picture has no visible pixel");
}

/** The dominant colour of a loaded picture (a data address, so the canvas may be read). */
export function dominantColour(img: HTMLImageElement): Rgb {
  const size = 32;
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2d canvas");
  ctx.drawImage(img, 0, 0, size, size);
  return dominantColourOf(ctx.getImageData(0, 0, size, size).data);
}
