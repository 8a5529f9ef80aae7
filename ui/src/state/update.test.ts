import { describe, expect, it } from "vitest";
import { noticeVersion } from "./update";

describe("update notice", () => {
  it.each([
    ["no answer yet", null, null, null],
    ["up to date", { current: "0.2.2", latest: "0.2.2", available: false }, null, null],
    ["newer version", { current: "0.2.2", latest: "0.3.0", available: true }, null, "0.3.0"],
    ["dismissed version", { current: "0.2.2", latest: "0.3.0", available: true }, "0.3.0", null],
    ["a later version after a dismissal", { current: "0.2.2", latest: "0.3.1", available: true }, "0.3.0", "0.3.1"],
  ])("%s", (_name, status, skipped, shown) => {
    expect(noticeVersion({ status, skipped })).toBe(shown);
  });
});
