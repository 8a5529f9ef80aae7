import { describe, expect, it, vi } from "vitest";

import {
  forgetUserScroll,
  movedByOther,
  noteUserScroll,
  placeScroll,
  placeScrollBy,
  settleScroll,
  USER_SCROLL_SETTLE_MS,
} from "./scrollPlace";

/** A box whose scroll the page keeps between 0 and its height less its view, as a browser does. */
function box(height: number, client = 600) {
  let top = 0;
  const element = {
    scrollHeight: height,
    clientHeight: client,
    get scrollTop() {
      return top;
    },
    set scrollTop(value: number) {
      top = Math.max(0, Math.min(value, element.scrollHeight - element.clientHeight));
    },
    /** What is in the page changed: the page keeps the scroll within the new height. */
    resize(to: number) {
      element.scrollHeight = to;
      element.scrollTop = top;
    },
  };
  return element as typeof element & HTMLElement;
}

describe("the conversation's own scroll moves", () => {
  it("tells the panel's moves from anyone else's", () => {
    const b = box(5000);
    settleScroll(b);
    expect(movedByOther(b)).toBe(false);
    placeScroll(b, 4400);
    expect(movedByOther(b)).toBe(false);
    // The user (keys, a script) moves it.
    b.scrollTop = 1000;
    expect(movedByOther(b)).toBe(true);
    // A move of the panel's after it does not hide it.
    placeScrollBy(b, 200);
    expect(b.scrollTop).toBe(1200);
    expect(movedByOther(b)).toBe(true);
    settleScroll(b);
    expect(movedByOther(b)).toBe(false);
  });

  it.each([
    // [where the panel put the view, the height before and after a part above the view shrank, where the view ends]
    ["at the end: the page already moved it up", 4400, 5000, 4700, 4100],
    ["above the end: the panel moves it", 2000, 5000, 4700, 1700],
  ])("keeps the same text in view when a part above it shrinks, %s", (_, placed, before, after, expected) => {
    const b = box(before);
    settleScroll(b);
    placeScroll(b, placed);
    b.resize(after);
    placeScrollBy(b, after - before);
    expect(b.scrollTop).toBe(expected);
    expect(movedByOther(b)).toBe(false);
  });

  it("leaves the box to the user while they scroll it, so that their scroll ends where they sent it", () => {
    vi.useFakeTimers();
    try {
      const b = box(5000);
      b.scrollTop = 3000;
      noteUserScroll(b);
      settleScroll(b);
      placeScrollBy(b, 400);
      expect(b.scrollTop).toBe(3000);
      vi.advanceTimersByTime(USER_SCROLL_SETTLE_MS);
      placeScrollBy(b, 400);
      expect(b.scrollTop).toBe(3400);
      noteUserScroll(b);
      forgetUserScroll(b);
      placeScrollBy(b, -400);
      expect(b.scrollTop).toBe(3000);
    } finally {
      vi.useRealTimers();
    }
  });
});
