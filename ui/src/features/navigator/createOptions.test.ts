import { describe, expect, it } from "vitest";

import { type CreateOptions, createOptionsText, DEFAULT_CREATE_OPTIONS } from "./createOptions";

const options = (fields: Partial<CreateOptions>): CreateOptions => ({ ...DEFAULT_CREATE_OPTIONS, ...fields });

describe("create options text", () => {
  it.each([
    ["nothing ticked", {}, undefined],
    ["capped with an empty size", { capped: true, cappedSize: "" }, "{ capped: true, size: 1048576 }"],
    ["capped with a size that is no number", { capped: true, cappedSize: "lots" }, "{ capped: true, size: 1048576 }"],
    [
      "capped with size and maximum",
      { capped: true, cappedSize: "4096", cappedMax: "10" },
      "{ capped: true, size: 4096, max: 10 }",
    ],
    ["time series with defaults", { timeseries: true }, '{ timeseries: { timeField: "timestamp" } }'],
    [
      "time series with meta field and granularity",
      { timeseries: true, timeField: "t", metaField: 'm"', granularity: "hours" as const },
      '{ timeseries: { timeField: "t", metaField: "m\\"", granularity: "hours" } }',
    ],
    [
      "view",
      { view: true, viewSource: "orders", pipeline: "[{$match: {}}]" },
      '{ viewOn: "orders", pipeline: [{$match: {}}] }',
    ],
    ["extra typed with its braces", { extra: "  { validator: { a: 1 } } " }, "{ validator: { a: 1 } }"],
    ["extra of blanks only", { extra: " {  } " }, undefined],
    [
      "combined",
      { capped: true, extra: "collation: { locale: 'en' }" },
      "{ capped: true, size: 1048576, collation: { locale: 'en' } }",
    ],
  ])("%s", (_label, fields, expected) => {
    expect(createOptionsText(options(fields))).toBe(expected);
  });
});

describe("extra options", () => {
  it.each([
    ["{ a: 1 }, { b: 2 }", "{ { a: 1 }, { b: 2 } }"],
    ["{ a: '}' }", "{ a: '}' }"],
    ["b: { c: 1 }", "{ b: { c: 1 } }"],
  ])("unwraps %j only when its braces enclose all of it", (extra, expected) => {
    expect(createOptionsText(options({ extra }))).toBe(expected);
  });
});
