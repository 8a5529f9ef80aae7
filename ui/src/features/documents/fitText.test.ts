import { describe, expect, it } from "vitest";

import { fitLength, type Measure } from "./fitText";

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
