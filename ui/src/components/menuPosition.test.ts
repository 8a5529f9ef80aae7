import { describe, expect, it } from "vitest";

import { placeMenu } from "./menuPosition";

const viewport = { width: 1000, height: 600 };
const menu = { width: 208, height: 150 };

describe("placeMenu", () => {
  it.each([
    ["stays where it fits", 100, 100, { left: 100, top: 100 }],
    ["moves left near the right edge", 900, 100, { left: 788, top: 100 }],
    ["moves up near the bottom edge", 100, 590, { left: 100, top: 446 }],
    ["stays inside from the bottom-right corner", 999, 599, { left: 788, top: 446 }],
    ["never closer than 4 pixels to the top-left", -20, 1, { left: 4, top: 4 }],
  ])("%s", (_name, x, y, placement) => {
    expect(placeMenu(x, y, menu, viewport)).toEqual(placement);
  });

  it("keeps the left edge visible when the menu is wider than the window", () => {
    expect(placeMenu(50, 50, { width: 300, height: 700 }, { width: 200, height: 500 })).toEqual({ left: 4, top: 4 });
  });
});
