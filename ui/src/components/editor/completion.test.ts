import { describe, expect, it } from "vitest";

import { completionPlace } from "./completion";

describe("completion place", () => {
  it.each([
    ["", "key"],
    ["{ ", "key"],
    ["{ a: 1, ", "key"],
    ['{ "', "key"],
    ["{ a: 1, '", "key"],
    ["{ age: { ", "key"],
    ["{ status: ", "value"],
    ["{ tags: [", "value"],
    ['{ status: "paid"', "none"],
    ["{ status: 'paid'", "none"],
    ['{ status: "', "quotedValue"],
    ['{ $group: { _id: "', "quotedValue"],
    ["{ $project: { city: '", "quotedValue"],
    ['{ $concat: ["', "quotedValue"],
    ['{ status: "pa', "none"],
    ['{ status: "paid", note: "', "quotedValue"],
    ['{ "name": "a, b', "none"],
    ['{ note: "say \\"hi\\", ', "none"],
    ["{ n: 1", "none"],
  ] as const)("after %j: %s", (before, place) => {
    expect(completionPlace(before)).toBe(place);
  });
});
