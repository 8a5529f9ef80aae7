import { describe, expect, it } from "vitest";

import {
  EMPTY_QUERY,
  isBlankQuery,
  pageInfo,
  pagePlan,
  pushHistory,
  type QueryRecord,
  queryTotal,
  readQueryRecord,
  toFindQuery,
} from "./query";
import { historyExtra } from "./QueryBar";

const record = (fields: Partial<QueryRecord>): QueryRecord => ({ ...EMPTY_QUERY, ...fields });

describe("find query of a record", () => {
  it("sends texts as typed, numbers when not blank, and leaves the rest out", () => {
    expect(toFindQuery(EMPTY_QUERY)).toEqual({});
    expect(
      toFindQuery(
        record({ filter: " {a: 1} ", sort: "{b: -1}", skip: " 10 ", limit: "  ", maxTimeMs: "500", hint: "a_1" }),
      ),
    ).toEqual({ filter: " {a: 1} ", sort: "{b: -1}", skip: 10, maxTimeMs: 500, hint: "a_1" });
  });

  it.each([
    [record({}), true],
    [record({ filter: " {} ", sort: "{}" }), true],
    [record({ filter: "{a: 1}" }), false],
    [record({ limit: "5" }), false],
  ])("blank query %#", (value, blank) => {
    expect(isBlankQuery(value)).toBe(blank);
  });

  it("reads a stored record and refuses what is none", () => {
    expect(readQueryRecord({ filter: "{a: 1}", limit: 3 })).toEqual(record({ filter: "{a: 1}" }));
    expect(readQueryRecord("x")).toBeUndefined();
    expect(readQueryRecord([1])).toBeUndefined();
  });
});

describe("paging", () => {
  it.each([
    // user query, page, size, expected skip and limit
    [{}, 0, 20, { skip: 0, limit: 20 }],
    [{}, 2, 20, { skip: 40, limit: 20 }],
    [{ limit: 25 }, 1, 20, { skip: 20, limit: 5 }],
    [{ skip: 10 }, 1, 20, { skip: 30, limit: 20 }],
    [{ limit: 20 }, 1, 20, { skip: 20, limit: 1 }],
  ])("plan of %j page %i size %i", (query, page, size, expected) => {
    expect(pagePlan(query, page, size)).toEqual(expected);
  });

  it("totals within the user's skip and limit", () => {
    expect(queryTotal({}, null)).toBeUndefined();
    expect(queryTotal({ skip: 5 }, { count: 3, estimated: false })).toBe(0);
    expect(queryTotal({ limit: 25 }, { count: 100, estimated: false })).toBe(25);
    expect(queryTotal({ skip: 10, limit: 25 }, { count: 30, estimated: true })).toBe(20);
  });

  it("offers the next page from the total, or from a full page while the total is unknown", () => {
    const limit25 = pageInfo({ limit: 25 }, 1, 20, 5, { count: 100, estimated: false }, false);
    expect(limit25).toEqual({ from: 21, to: 25, total: 25, canNext: false, canPrev: true });
    expect(pageInfo({}, 0, 20, 20, null, false).canNext).toBe(true);
    expect(pageInfo({}, 0, 20, 19, null, false).canNext).toBe(false);
    expect(pageInfo({}, 0, 20, 0, { count: 0, estimated: false }, false)).toMatchObject({ from: 0, to: 0 });
    expect(pageInfo({}, 1, 20, 20, null, true)).toMatchObject({ canNext: false, canPrev: false });
  });
});

describe("history", () => {
  it("puts the newest first, keeps one copy of a query and at most 25", () => {
    const a = record({ filter: "{a: 1}" });
    const b = record({ filter: "{b: 1}" });
    expect(pushHistory(pushHistory(pushHistory([], a), b), a)).toEqual([a, b]);
    let history: QueryRecord[] = [];
    for (let i = 0; i < 26; i += 1) history = pushHistory(history, record({ filter: `{n: ${i}}` }));
    expect(history).toHaveLength(25);
    expect(history[0]?.filter).toBe("{n: 25}");
    expect(history.at(-1)?.filter).toBe("{n: 1}");
  });
});

describe("history lines", () => {
  it("show every option, so entries that differ read differently", () => {
    const lines = [
      { ...EMPTY_QUERY, filter: "{a: 1}" },
      { ...EMPTY_QUERY, filter: "{a: 1}", hint: "{ a: 1 }" },
      { ...EMPTY_QUERY, filter: "{a: 1}", collation: "{ locale: 'pt' }" },
      { ...EMPTY_QUERY, filter: "{a: 1}", skip: "5" },
      { ...EMPTY_QUERY, filter: "{a: 1}", maxTimeMs: "100" },
      { ...EMPTY_QUERY, filter: "{a: 1}", projection: "{ a: 1 }", sort: "{ a: -1 }", limit: "3" },
    ].map(historyExtra);
    expect(new Set(lines).size).toBe(lines.length);
    expect(lines.at(-1)).toBe("project { a: 1 } sort { a: -1 } limit 3");
  });
});
