import { describe, expect, it } from "vitest";

import { challengeMet } from "./ConfirmDialog";

describe("typed challenge", () => {
  it.each([
    ["orders", "orders", true],
    ["  orders\t", "orders", true],
    ["Orders", "orders", false],
    ["ord ers", "ord ers", true],
    ["order", "orders", false],
    ["", "0", false],
    [" 1000 ", "1000", true],
  ])("%j against %j", (typed, answer, met) => {
    expect(challengeMet(typed, answer)).toBe(met);
  });
});
