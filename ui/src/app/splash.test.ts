import { describe, expect, it } from "vitest";

import { SPLASH_MIN_MS, splashDelay } from "./splash";

describe("splashDelay", () => {
  it.each([
    ["a root shown at once waits the whole minimum", 1000, 1000, SPLASH_MIN_MS],
    ["a root shown after 300 ms waits the rest", 1000, 1300, 600],
    ["a root shown exactly at the minimum ends at once", 0, SPLASH_MIN_MS, 0],
    ["a slow root ends at once", 0, 5000, 0],
  ])("%s", (_name, startedAt, now, expected) => {
    expect(splashDelay(startedAt, now)).toBe(expected);
  });
});
