import { describe, expect, it } from "vitest";

import { canCreate, emptyForm, keysText, optionsText, ttlDigits } from "./request";

describe("create-index request", () => {
  it.each([
    [
      [
        { field: "a", type: "1" },
        { field: " b ", type: "-1" },
      ],
      '{ "a": 1, "b": -1 }',
    ],
    [
      [
        { field: "bio", type: "text" },
        { field: "  ", type: "1" },
      ],
      '{ "bio": "text" }',
    ],
    [[{ field: 'x"y', type: "2dsphere" }], '{ "x\\"y": "2dsphere" }'],
  ])("keys of %j", (rows, text) => {
    expect(keysText(rows)).toBe(text);
  });

  it("sends no options when none is set", () => {
    expect(optionsText(emptyForm())).toBeUndefined();
  });

  it("writes every set option in order", () => {
    const form = {
      ...emptyForm(),
      name: "  by_date ",
      unique: true,
      sparse: true,
      hidden: true,
      ttl: "3600",
      partial: " { a: { $gt: 1 } } ",
      collation: "{ locale: 'pt' }",
    };
    expect(optionsText(form)).toBe(
      '{ name: "by_date", unique: true, sparse: true, hidden: true, expireAfterSeconds: 3600, ' +
        "partialFilterExpression: { a: { $gt: 1 } }, collation: { locale: 'pt' } }",
    );
  });

  it("keeps only the digits of a TTL", () => {
    expect(ttlDigits("3600s")).toBe("3600");
    expect(ttlDigits("1e3")).toBe("13");
  });

  it("needs one non-blank field", () => {
    expect(canCreate(emptyForm())).toBe(false);
    expect(
      canCreate({
        ...emptyForm(),
        rows: [
          { field: " ", type: "1" },
          { field: "a", type: "1" },
        ],
      }),
    ).toBe(true);
  });
});
