import { describe, expect, it } from "vitest";

import { progressFraction } from "./JobProgressBar";

describe("job progress bar", () => {
  it.each([
    [5, null, undefined],
    [5, 0, undefined],
    [5, 10, 0.5],
    [12, 10, 1],
  ])("progress %i of %s", (processed, total, fraction) => {
    expect(progressFraction(processed, total)).toBe(fraction);
  });
});
