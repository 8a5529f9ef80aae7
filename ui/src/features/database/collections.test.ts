import { describe, expect, it } from "vitest";

import type { CollectionInfo, CollectionKind, CollectionStats } from "../../api";
import { filterCollections, nextSort, sortCollections, type StatsMap } from "./collections";

const entry = (name: string, kind: CollectionKind = "collection"): CollectionInfo => ({
  name,
  kind,
  readOnly: false,
  options: {},
});
const stats = (count: number): CollectionStats => ({
  count,
  size: count * 10,
  avgObjSize: 10,
  storageSize: 4096,
  totalIndexSize: 4096,
  nIndexes: 1,
  capped: false,
});

const list = [entry("beta"), entry("Alpha"), entry("vw", "view"), entry("gamma"), entry("broken"), entry("delta")];
const map: StatsMap = { beta: stats(5), Alpha: stats(50), gamma: stats(5), broken: "error" };

const names = (entries: CollectionInfo[]) => entries.map((e) => e.name);

describe("database view sorting", () => {
  it("sorts by name in the locale and reverses", () => {
    expect(names(sortCollections(list, map, { key: "name", desc: false }, "en"))).toEqual([
      "Alpha",
      "beta",
      "broken",
      "delta",
      "gamma",
      "vw",
    ]);
    expect(names(sortCollections(list, map, { key: "name", desc: true }, "en"))[0]).toBe("vw");
  });

  it.each([false, true])("puts collections without the statistic last (desc %s)", (desc) => {
    const sorted = names(sortCollections(list, map, { key: "count", desc }, "en"));
    expect(sorted.slice(3)).toEqual(["broken", "delta", "vw"]);
    expect(sorted.slice(0, 3)).toEqual(desc ? ["Alpha", "beta", "gamma"] : ["beta", "gamma", "Alpha"]);
  });

  it("sorts by kind, then by name", () => {
    expect(names(sortCollections(list, map, { key: "kind", desc: true }, "en"))).toEqual([
      "vw",
      "Alpha",
      "beta",
      "broken",
      "delta",
      "gamma",
    ]);
  });

  it("flips the current key and starts a statistic descending", () => {
    expect(nextSort({ key: "name", desc: false }, "count")).toEqual({ key: "count", desc: true });
    expect(nextSort({ key: "count", desc: true }, "count")).toEqual({ key: "count", desc: false });
    expect(nextSort({ key: "count", desc: true }, "name")).toEqual({ key: "name", desc: false });
  });

  it("filters by the trimmed, lower-cased text", () => {
    expect(names(filterCollections(list, "  AL "))).toEqual(["Alpha"]);
    expect(filterCollections(list, " ")).toHaveLength(list.length);
  });
});
