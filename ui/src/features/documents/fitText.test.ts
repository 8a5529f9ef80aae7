import { afterEach, describe, expect, it, vi } from "vitest";

import { fitLength, type Measure, textMeasure } from "./fitText";

/**
 * Widths as a monospace font with wide characters gives them: 7 px a
 * character, 14 px one of the CJK ranges or an emoji, and none for half a
 * surrogate pair (so that only the guard against cutting one keeps it whole).
 */
const measure: Measure = (text) => {
  let width = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      width += 14;
      i += 1;
    } else if (code >= 0xd800 && code <= 0xdfff) width += 0;
    else if (text[i] === "i") width += 0.5;
    else if (text[i] === "\u200b") width += 0;
    else width += code >= 0x2e80 && text[i] !== "…" ? 14 : 7;
  }
  return width;
};

/** What a cell shows of `text` in `room`: its start and "…", or all of it. */
function fitText(text: string, room: number): string {
  const kept = fitLength(text, room, measure);
  return kept < text.length ? `${text.slice(0, kept)}…` : text;
}

describe("a text cut to a width", () => {
  it.each([
    ["an empty text", "", 100, ""],
    ["a text narrower than the room", "short", 100, "short"],
    ["a text exactly as wide as the room", "x".repeat(14), 98, "x".repeat(14)],
    ["a monospace text, cut where it and the ellipsis fill the room", "x".repeat(40), 100, `${"x".repeat(13)}…`],
    ["a text one character too wide", "x".repeat(15), 100, `${"x".repeat(13)}…`],
    ["wide characters, each two of the others", "漢".repeat(20), 100, `${"漢".repeat(6)}…`],
    ["narrow and wide characters mixed", `${"ab漢".repeat(10)}`, 100, "ab漢ab漢ab漢a…"],
    ["an emoji that still fits", `${"x".repeat(11)}😀${"x".repeat(10)}`, 100, `${"x".repeat(11)}😀…`],
    ["a cut that would fall inside an emoji", `${"x".repeat(12)}😀${"x".repeat(10)}`, 100, `${"x".repeat(12)}…`],
    ["narrow characters far past the room", "i".repeat(1000), 100, `${"i".repeat(186)}…`],
    ["characters of no width, measured no further than 256", "\u200b".repeat(1000), 100, `${"\u200b".repeat(256)}…`],
  ])("%s", (_case, text, room, expected) => {
    const shown = fitText(text, room);
    expect(shown).toBe(expected);
    expect(measure(shown)).toBeLessThanOrEqual(room);
  });

  it("keeps the most characters that fit, whatever their widths", () => {
    // A pseudo-random mix of narrow and wide characters, cut at every room from 10 to 200 px.
    const text = Array.from({ length: 80 }, (_, i) => ((i * 7919) % 5 < 2 ? "漢" : "x")).join("");
    for (let room = 10; room <= 200; room += 1) {
      const shown = fitText(text, room);
      expect(measure(shown)).toBeLessThanOrEqual(room);
      const kept = shown.slice(0, -1);
      expect(text.startsWith(kept)).toBe(true);
      expect(measure(`${text.slice(0, kept.length + 1)}…`)).toBeGreaterThan(room);
    }
  });
});

/**
 * A canvas that measures with `width` and counts what it was asked to
 * measure, standing in for the browser's, which the test DOM does not have.
 */
function canvasMeasuring(width: Measure) {
  const asked: string[] = [];
  vi.stubGlobal(
    "OffscreenCanvas",
    class {
      getContext() {
        return {
          font: "10px sans-serif",
          measureText: (text: string) => {
            asked.push(text);
            return { width: width(text) };
          },
        };
      }
    },
  );
  return asked;
}

describe("the measure of a font", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const texts = ["", "plain ascii 0123", `${"x".repeat(40)}…`, "a->b != c", "漢字 mixed", "tab\there", "…"];

  it("gives every text the canvas's width, and measures printable ASCII in a monospace font by its length", () => {
    // 7 px a character, 14 px a CJK one.
    const mono: Measure = (text) => [...text].reduce((w, c) => w + (c >= "\u2e80" && c !== "…" ? 14 : 7), 0);
    const asked = canvasMeasuring(mono);
    const fast = textMeasure("12px mono")!;
    const probes = asked.length;
    for (const text of texts) expect(fast(text)).toBe(mono(text));
    // Only the texts that are not printable ASCII (but for an ellipsis at the end) went to the canvas.
    expect(asked.slice(probes)).toEqual(["漢字 mixed", "tab\there"]);
  });

  it("measures every text in a font whose ASCII characters differ in width", () => {
    const proportional: Measure = (text) => [...text].reduce((w, c) => w + (c === "i" ? 3 : c === "W" ? 11 : 7), 0);
    const asked = canvasMeasuring(proportional);
    const measured = textMeasure("12px serif")!;
    const probes = asked.length;
    for (const text of texts) expect(measured(text)).toBe(proportional(text));
    expect(asked.slice(probes)).toEqual(texts.filter((text) => text !== "…"));
  });

  it("is none where the canvas does not take the font", () => {
    vi.stubGlobal(
      "OffscreenCanvas",
      class {
        getContext() {
          return {
            get font() {
              return "10px sans-serif";
            },
            set font(_value: string) {},
            measureText: () => ({ width: 0 }),
          };
        }
      },
    );
    expect(textMeasure("12px nothing")).toBeNull();
  });
});
