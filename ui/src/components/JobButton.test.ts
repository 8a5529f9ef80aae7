import { describe, expect, it } from "vitest";

import { clickActs } from "./JobButton";

describe("a job button's click", () => {
  it.each([
    { name: "keyboard (Enter or Space)", detail: 0, pressedHere: false, acts: true },
    { name: "single mouse click pressed here", detail: 1, pressedHere: true, acts: true },
    { name: "mouse click pressed on the button it replaced", detail: 1, pressedHere: false, acts: false },
    { name: "second click of a double click", detail: 2, pressedHere: true, acts: false },
    { name: "third click of a triple click", detail: 3, pressedHere: true, acts: false },
  ])("$name", ({ detail, pressedHere, acts }) => {
    expect(clickActs({ detail, pressedHere })).toBe(acts);
  });
});
