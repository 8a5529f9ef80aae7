import { describe, expect, it } from "vitest";

import { isAppError } from "./errors";

describe("isAppError", () => {
  it.each([
    ["a full record", { code: "vault.locked", params: {}, detail: null }, true],
    [
      "a record with parameters and detail",
      { code: "parse.expectedChar", params: { line: "1", col: "4" }, detail: "x" },
      true,
    ],
    ["a record without detail", { code: "other", params: {} }, true],
    ["the dispatcher's text", "Command nope not found", false],
    ["an exception", new Error("boom"), false],
    ["null", null, false],
    ["a code without params", { code: "io" }, false],
    ["params that are null", { code: "io", params: null }, false],
    ["params that are a list", { code: "io", params: [] }, false],
    ["a code that is not a text", { code: 3, params: {} }, false],
  ])("%s", (_name, value, expected) => {
    expect(isAppError(value)).toBe(expected);
  });
});
