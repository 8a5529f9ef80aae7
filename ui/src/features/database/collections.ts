/**
 * The database view's collection list: filtering, sorting by name, kind or a
 * statistic, and the statistic columns it shows.
 */
import type { CollectionInfo, CollectionStats } from "../../api";

export type StatKey = "count" | "avgObjSize" | "size" | "storageSize" | "nIndexes" | "totalIndexSize";
export type SortKey = "name" | "kind" | StatKey;

export interface StatColumn {
  key: StatKey;
  label:
    | "dbview.statDocuments"
    | "dbview.statAvgSize"
    | "dbview.statData"
    | "dbview.statStorage"
    | "dbview.statIndexes"
    | "dbview.statIndexSize";
  format: "number" | "bytes";
}

export const STAT_COLUMNS: readonly StatColumn[] = [
  { key: "count", label: "dbview.statDocuments", format: "number" },
  { key: "avgObjSize", label: "dbview.statAvgSize", format: "bytes" },
  { key: "size", label: "dbview.statData", format: "bytes" },
  { key: "storageSize", label: "dbview.statStorage", format: "bytes" },
  { key: "nIndexes", label: "dbview.statIndexes", format: "number" },
  { key: "totalIndexSize", label: "dbview.statIndexSize", format: "bytes" },
];

export type StatsEntry = CollectionStats | "error";
export type StatsMap = Readonly<Record<string, StatsEntry>>;

export interface SortState {
  key: SortKey;
  desc: boolean;
}

export const INITIAL_SORT: SortState = { key: "name", desc: false };

/** Choosing the current key flips the order; another key starts descending for statistics. */
export function nextSort(current: SortState, key: SortKey): SortState {
  if (current.key === key) return { key, desc: !current.desc };
  return { key, desc: key !== "name" && key !== "kind" };
}

export function filterCollections(list: readonly CollectionInfo[], filter: string): CollectionInfo[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...list];
  return list.filter((entry) => entry.name.toLowerCase().includes(needle));
}

function statValue(stats: StatsMap, entry: CollectionInfo, key: StatKey): number | undefined {
  if (entry.kind === "view") return undefined;
  const value = stats[entry.name];
  if (value === undefined || value === "error") return undefined;
  const number = value[key];
  return typeof number === "number" && Number.isFinite(number) ? number : undefined;
}

export function sortCollections(
  list: readonly CollectionInfo[],
  stats: StatsMap,
  sort: SortState,
  locale: string,
): CollectionInfo[] {
  const collator = new Intl.Collator(locale);
  const byName = (a: CollectionInfo, b: CollectionInfo) => collator.compare(a.name, b.name);
  const sign = sort.desc ? -1 : 1;
  const key = sort.key;
  return [...list].sort((a, b) => {
    if (key === "name") return sign * byName(a, b);
    if (key === "kind") return sign * collator.compare(a.kind, b.kind) || byName(a, b);
    const va = statValue(stats, a, key);
    const vb = statValue(stats, b, key);
    if (va === undefined || vb === undefined) {
      if (va === undefined && vb === undefined) return byName(a, b);
      return va === undefined ? 1 : -1;
    }
    return sign * (va - vb) || byName(a, b);
  });
}
