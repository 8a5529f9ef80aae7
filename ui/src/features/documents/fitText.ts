/**
 * How much of one line of text fits a width, measured, with "…" after it
 * where it is cut: what an ellipsis of the style sheet does, for a box that
 * then needs no clip of its own. A table holds a few hundred such boxes, and
 * a clip each costs every frame of a scroll its share of painting and
 * compositing.
 */

/** The width of a text in pixels, in the font of the boxes it is cut for. */
export type Measure = (text: string) => number;

const ELLIPSIS = "…";
/** Characters measured at most: far more than a cell shows of any text. */
const HEAD = 256;

/**
 * How much of `text` to show in `room`: all of it when it is at most that
 * wide, else the length of its longest start that is with "…" after it. A
 * handful of measurements: the first guess assumes evenly wide characters
 * (exact in a monospace font) and a binary search corrects it.
 */
export function fitLength(text: string, room: number, measure: Measure): number {
  const head = text.length > HEAD ? text.slice(0, HEAD) : text;
  const width = measure(head);
  if (head === text && width <= room) return text.length;
  // `lo` characters fit with the ellipsis (none always does), `hi` do not.
  let lo = 0;
  let hi = head.length + 1;
  let next = width > 0 ? Math.floor(((room - measure(ELLIPSIS)) * head.length) / width) : head.length;
  for (let probe = 0; hi - lo > 1; probe += 1) {
    const n = Math.min(hi - 1, Math.max(lo + 1, next));
    const fits = measure(text.slice(0, n) + ELLIPSIS) <= room;
    if (fits) lo = n;
    else hi = n;
    // Next to the first guess, then halving what is left.
    next = probe === 0 ? (fits ? n + 1 : n - 1) : (lo + hi) >>> 1;
  }
  // Never half a surrogate pair.
  return lo > 0 && isHighSurrogate(text.charCodeAt(lo - 1)) ? lo - 1 : lo;
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/** Characters that differ most in width in a proportional font. */
const NARROW_AND_WIDE = "iWml. ";
/**
 * Narrow, wide and punctuation characters and sequences that fonts join
 * into ligatures: as wide as its length says only in a font where every
 * printable ASCII character is.
 */
const ASCII_PROBE = "iW0 .,;:'\"|!l1mM-_=><~#@&%*+/\\()[]{}`^$?->==!=<=>=www...::";
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;

/**
 * The measure of texts in a CSS font (the `font` of a computed style), or
 * null where the page cannot measure text.
 */
export function textMeasure(font: string): Measure | null {
  const context = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1).getContext("2d") : null;
  if (context === null || font === "") return null;
  const unset = context.font;
  context.font = font;
  // A font the canvas does not take leaves it its own, whose widths would be wrong.
  if (context.font === unset) return null;
  // The ellipsis, measured for every text that is cut, once.
  const ellipsis = context.measureText(ELLIPSIS).width;
  // In a font whose printable ASCII characters are all one width (a
  // monospace font, its ligatures included), such a text is as wide as its
  // length says: most cells are, and measuring each would be most of the
  // script a table's scroll runs.
  const advance = context.measureText("0").width;
  const near = (width: number, chars: number) => Math.abs(width - chars * advance) < 0.01;
  const uniform =
    [...NARROW_AND_WIDE].every((c) => near(context.measureText(c).width, 1)) &&
    near(context.measureText(ASCII_PROBE).width, ASCII_PROBE.length);
  return (text) => {
    if (text === ELLIPSIS) return ellipsis;
    if (uniform) {
      const cut = text.endsWith(ELLIPSIS);
      const head = cut ? text.slice(0, -ELLIPSIS.length) : text;
      if (PRINTABLE_ASCII.test(head)) return head.length * advance + (cut ? ellipsis : 0);
    }
    return context.measureText(text).width;
  };
}
