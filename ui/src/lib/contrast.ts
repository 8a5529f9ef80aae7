/**
 * Contrast of two colours as WCAG 2 defines it: 4.5:1 for text, 3:1 for
 * large text and for the outlines of controls.
 */

function channels(hex: string): [number, number, number] {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(hex.trim());
  const full =
    short === null
      ? hex.trim()
      : `#${short
          .slice(1)
          .map((d) => d + d)
          .join("")}`;
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(full);
  if (match === null) throw new Error(`not a #rgb or #rrggbb colour: ${hex}`);
  return [match[1]!, match[2]!, match[3]!].map((part) => parseInt(part, 16)) as [number, number, number];
}

/** Relative luminance of a #rgb or #rrggbb colour. */
function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((value) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two colours, from 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

/** `fg` drawn at `alpha` over `bg`, as one #rrggbb colour. */
export function blend(fg: string, bg: string, alpha: number): string {
  const f = channels(fg);
  const b = channels(bg);
  return `#${f
    .map((value, i) =>
      Math.round(alpha * value + (1 - alpha) * b[i]!)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}
