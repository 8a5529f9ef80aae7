import { describe, expect, it } from "vitest";

import {
  applyTargetDb,
  buildRows,
  dropGroups,
  dumpLayout,
  dumpRequest,
  folderOf,
  presetApplies,
  restoreItems,
} from "./model";
import { dumpEntry } from "./testRecords";

const entry = dumpEntry;

describe("dump layout hint", () => {
  it.each([
    ["C:\\dumps\\", "shop", "C:\\dumps\\shop\\"],
    ["C:\\dumps", "shop", "C:\\dumps\\shop\\"],
    ["/home/ana/dumps/", "shop", "/home/ana/dumps/shop/"],
    ["/home/ana/dumps//", "shop", "/home/ana/dumps/shop/"],
    ["/tmp", "a b", "/tmp/a b/"],
  ])("%s with %s shows %s", (folder, db, shown) => {
    expect(dumpLayout(folder, db)).toBe(shown);
  });
});

describe("presets", () => {
  it.each([
    [{ nonce: 1 }, "dump", false],
    [{ db: "shop", nonce: 1 }, "restore", true],
    [{ db: "shop", tool: "dump" as const, nonce: 1 }, "restore", false],
    [{ db: "shop", coll: "o", tool: "export" as const, nonce: 1 }, "export", true],
    [{ tool: "import" as const, nonce: 1 }, "import", true],
  ] as const)("%j applies to %s: %s", (preset, pane, applies) => {
    expect(presetApplies(preset, pane)).toBe(applies);
  });
});

describe("dump request", () => {
  const form = { scope: "db" as const, db: "shop", coll: "orders", filter: "{ a: 1 }", outDir: "/d", gzip: true };
  it("sends neither collection nor filter in the database scope", () => {
    expect(dumpRequest("c1", "j1", form)).toEqual({ connId: "c1", db: "shop", outDir: "/d", gzip: true, jobId: "j1" });
  });
  it("sends the collection, and the filter only when it says something", () => {
    expect(dumpRequest("c1", "j1", { ...form, scope: "coll" })).toMatchObject({ coll: "orders", filter: "{ a: 1 }" });
    for (const blank of ["{}", "  {}  ", "   ", ""]) {
      expect(dumpRequest("c1", "j1", { ...form, scope: "coll", filter: blank })).not.toHaveProperty("filter");
    }
  });
});

describe("restore rows", () => {
  it("targets the source database, or the preset's for every row", () => {
    const entries = [entry("a", "x"), entry("b", "y")];
    expect(buildRows(entries, {})).toEqual([
      { selected: true, targetDb: "a", targetColl: "x" },
      { selected: true, targetDb: "b", targetColl: "y" },
    ]);
    expect(buildRows(entries, { db: "new" }).map((r) => r.targetDb)).toEqual(["new", "new"]);
  });

  it("a preset collection picks the dump's only collection, whatever its name, and renames it", () => {
    const entries = [entry("a", "v", { isView: true }), entry("a", "items")];
    expect(buildRows(entries, { db: "shop", coll: "orders" })).toEqual([
      { selected: false, targetDb: "shop", targetColl: "v" },
      { selected: true, targetDb: "shop", targetColl: "orders" },
    ]);
  });

  it("among several collections a preset picks the one of its name, or leaves the rows as built", () => {
    const entries = [entry("a", "x"), entry("a", "orders"), entry("a", "y")];
    expect(buildRows(entries, { coll: "orders" }).map((r) => r.selected)).toEqual([false, true, false]);
    expect(buildRows(entries, { coll: "none" }).map((r) => r.selected)).toEqual([true, true, true]);
  });

  it.each(["tools.badName", "tools.outsideFolder", "tools.incompleteEntry"])(
    "an entry with the problem %s starts deselected, and a preset never picks it",
    (problem) => {
      const entries = [entry("a", "x"), entry("a", "y"), entry("a", "orders", { problem })];
      expect(buildRows(entries, {}).map((r) => r.selected)).toEqual([true, true, false]);
      expect(buildRows(entries, { coll: "orders" }).map((r) => r.selected)).toEqual([true, true, false]);
      expect(buildRows(entries, { coll: "x" }).map((r) => r.selected)).toEqual([true, false, false]);
      // The only sound collection is the one a preset renames.
      expect(buildRows(entries.slice(1), { coll: "orders" })).toEqual([
        { selected: true, targetDb: "a", targetColl: "orders" },
        { selected: false, targetDb: "a", targetColl: "orders" },
      ]);
    },
  );

  it("applies one target database to every row, or puts each back to its source", () => {
    const entries = [entry("a", "x"), entry("b", "y")];
    const rows = [
      { selected: true, targetDb: "q", targetColl: "x" },
      { selected: false, targetDb: "q", targetColl: "y" },
    ];
    expect(applyTargetDb(rows, entries, " new ").map((r) => r.targetDb)).toEqual(["new", "new"]);
    expect(applyTargetDb(rows, entries, "  ").map((r) => r.targetDb)).toEqual(["a", "b"]);
  });

  it("sends the selected rows with trimmed targets, and nothing when a selected row has no target", () => {
    const entries = [entry("a", "x"), entry("b", "y"), entry("c", "z")];
    const rows = [
      { selected: true, targetDb: " t1 ", targetColl: " x " },
      { selected: false, targetDb: "", targetColl: "" },
      { selected: true, targetDb: "t2", targetColl: "z" },
    ];
    expect(restoreItems(entries, rows)?.map((i) => [i.sourceDb, i.targetDb, i.targetColl])).toEqual([
      ["a", "t1", "x"],
      ["c", "t2", "z"],
    ]);
    expect(restoreItems(entries, [rows[0]!, rows[1]!, { ...rows[2]!, targetColl: "  " }])).toBeNull();
  });

  it("groups drops by target database in order of first appearance", () => {
    const items = restoreItems(
      [entry("a", "x"), entry("a", "y"), entry("a", "z")],
      [
        { selected: true, targetDb: "two", targetColl: "x" },
        { selected: true, targetDb: "one", targetColl: "y" },
        { selected: true, targetDb: "two", targetColl: "z" },
      ],
    )!;
    expect(dropGroups(items).map((g) => [g.db, g.items.map((i) => i.targetColl)])).toEqual([
      ["two", ["x", "z"]],
      ["one", ["y"]],
    ]);
  });

  it("remembers a file's folder and a folder itself", () => {
    expect(folderOf("/d/shop/orders.bson", false)).toBe("/d/shop");
    expect(folderOf("C:\\d\\orders.bson.gz", false)).toBe("C:\\d");
    expect(folderOf("/d/shop", true)).toBe("/d/shop");
  });
});
