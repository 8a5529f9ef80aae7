import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import { blend, contrastRatio } from "../lib/contrast";

const css = readFileSync(fileURLToPath(new URL("./theme.css", import.meta.url)), "utf8");

/** The value of `property` in the rule whose selector list is exactly `selector`, with var() resolved. */
function declared(selector: string, property: string): string {
  const rules = [...css.matchAll(/([^{}]+)\{([^}]*)\}/g)].map((m) => ({
    selectors: m[1]!.replace(/\/\*[\s\S]*?\*\//g, "").trim(),
    body: m[2]!.replace(/\/\*[\s\S]*?\*\//g, ""),
  }));
  const rule = rules.find((r) => r.selectors.split(/,\s*/).includes(selector));
  if (rule === undefined) throw new Error(`no rule for ${selector}`);
  const value = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`).exec(rule.body)?.[1]?.trim();
  if (value === undefined) throw new Error(`${selector} sets no ${property}`);
  return resolve(value);
}

function resolve(value: string): string {
  return value.replace(/var\((--[\w-]+)\)/g, (_, name: string) => resolve(declared(":root", name)));
}

const colourIn = (value: string) => /#[0-9a-f]{6}/i.exec(value)?.[0] ?? value;

describe("theme contrast", () => {
  const bg = declared(":root", "--bg");
  const panels = ["--bg", "--panel", "--panel2"].map((token) => declared(":root", token));

  it("draws placeholders at 4.5:1 or more on the field's background", () => {
    const colour = declared(".field::placeholder", "color");
    const opacity = Number(declared(".field::placeholder", "opacity"));
    expect(contrastRatio(blend(colour, bg, opacity), bg)).toBeGreaterThanOrEqual(4.5);
  });

  it("outlines text fields at 3:1 or more against every panel they sit on", () => {
    const border = colourIn(declared(".field", "border"));
    for (const panel of panels) expect(contrastRatio(border, panel), panel).toBeGreaterThanOrEqual(3);
  });

  it.each([
    [".btn-primary", "primary button"],
    [".btn-primary:hover:not(:disabled)", "primary button under the pointer"],
  ])("writes the %s's text at 4.5:1 or more (%s)", (selector) => {
    expect(contrastRatio(declared(selector, "color"), declared(selector, "background"))).toBeGreaterThanOrEqual(4.5);
  });

  it("measures as WCAG does", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#fff", "#00a35c")).toBeCloseTo(3.28, 2);
    expect(blend("#7f8c99", "#0e1318", 0.6)).toBe("#525c65");
  });
});
