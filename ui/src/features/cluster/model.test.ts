import { describe, expect, it } from "vitest";

import type { ClusterDatabase } from "../../api";
import { dbSize, effectiveLag, lagText, lagTone, nextDbSort, share, sortDatabases, stateTone } from "./model";

const db = (name: string, extra: Partial<ClusterDatabase> = {}): ClusterDatabase => ({
  name,
  sizeOnDisk: 0,
  empty: false,
  dataSize: null,
  storageSize: null,
  indexSize: null,
  collections: null,
  views: null,
  objects: null,
  avgObjSize: null,
  error: null,
  ...extra,
});

describe("member tones", () => {
  it.each([
    ["PRIMARY", "accent"],
    ["SECONDARY", "info"],
    ["ARBITER", "default"],
    ["RECOVERING", "warn"],
    ["STARTUP2", "warn"],
    ["DOWN", "danger"],
    ["(not reachable/healthy)", "danger"],
  ])("%s reads as %s", (state, tone) => expect(stateTone(state)).toBe(tone));

  it("colours a delayed member by its lag beyond the delay", () => {
    expect(lagTone(effectiveLag(3700, 3600))).toBe("danger");
    expect(lagTone(effectiveLag(3700, null))).toBe("danger");
    expect(lagTone(effectiveLag(3615, 3600))).toBe("warn");
    expect(lagTone(effectiveLag(3605, 3600))).toBe("");
    expect(lagText(3700)).toBe("1h 1m");
    expect(lagText(0.4)).toBe("0s");
  });
});

describe("database sizes and order", () => {
  it("sizes a database without size on disk by storage plus index", () => {
    expect(dbSize(db("a", { storageSize: 300, indexSize: 100 }))).toBe(400);
    expect(dbSize(db("a", { sizeOnDisk: 50, storageSize: 300 }))).toBe(50);
    expect(share(db("a", { sizeOnDisk: 50 }), 0)).toBe(0);
    expect(share(db("a", { sizeOnDisk: 50 }), null)).toBe(0);
    expect(share(db("a", { sizeOnDisk: 50 }), 200)).toBe(0.25);
  });

  it("sorts by size descending, ties by name, and flips on a second choice", () => {
    const list = [
      db("b", { sizeOnDisk: 10 }),
      db("a", { sizeOnDisk: 10 }),
      db("c", { storageSize: 30, indexSize: 5 }),
      db("d", { objects: 3 }),
    ];
    const sort = { key: "sizeOnDisk" as const, descending: true };
    expect(sortDatabases(list, sort, "en").map((d) => d.name)).toEqual(["c", "a", "b", "d"]);
    const flipped = nextDbSort(sort, "sizeOnDisk");
    expect(sortDatabases(list, flipped, "en").map((d) => d.name)).toEqual(["d", "a", "b", "c"]);
    expect(nextDbSort(sort, "name")).toEqual({ key: "name", descending: false });
    expect(nextDbSort(sort, "objects")).toEqual({ key: "objects", descending: true });
    // A missing count sorts as -1, below zero.
    expect(sortDatabases(list, { key: "objects", descending: true }, "en").map((d) => d.name)).toEqual([
      "d",
      "a",
      "b",
      "c",
    ]);
  });
});
