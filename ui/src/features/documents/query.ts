/**
 * The documents view's query record and what follows from it: the find
 * query sent to the back end, the page plan, the total, the range text and
 * the query history.
 */
import type { CountResult, FindQuery } from "../../api";

export interface QueryRecord {
  filter: string;
  projection: string;
  sort: string;
  collation: string;
  hint: string;
  skip: string;
  limit: string;
  maxTimeMs: string;
}

const QUERY_FIELDS = [
  "filter",
  "projection",
  "sort",
  "collation",
  "hint",
  "skip",
  "limit",
  "maxTimeMs",
] as const satisfies readonly (keyof QueryRecord)[];

export const EMPTY_QUERY: QueryRecord = Object.freeze({
  filter: "",
  projection: "",
  sort: "",
  collation: "",
  hint: "",
  skip: "",
  limit: "",
  maxTimeMs: "",
});

export const PAGE_SIZES = [10, 20, 50, 100, 250, 500, 1000] as const;
export const DEFAULT_PAGE_SIZE = 20;
const HISTORY_LIMIT = 25;

/** Texts go as typed and are left out when empty; numbers are left out when blank. */
export function toFindQuery(record: QueryRecord): FindQuery {
  const query: FindQuery = {};
  for (const key of ["filter", "projection", "sort", "collation", "hint"] as const) {
    if (record[key] !== "") query[key] = record[key];
  }
  for (const key of ["skip", "limit", "maxTimeMs"] as const) {
    if (record[key].trim() !== "") query[key] = Number(record[key]);
  }
  return query;
}

export function isBlankQuery(record: QueryRecord): boolean {
  return QUERY_FIELDS.every((key) => {
    const text = record[key].trim();
    return text === "" || text === "{}";
  });
}

export function sameQuery(a: QueryRecord, b: QueryRecord): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** A stored record read back: every field a text, missing ones empty; undefined when it is no record. */
export function readQueryRecord(value: unknown): QueryRecord | undefined {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const source = value as Record<string, unknown>;
  const record = { ...EMPTY_QUERY };
  for (const key of QUERY_FIELDS) {
    const field = source[key];
    if (typeof field === "string") record[key] = field;
  }
  return record;
}

export function historyKey(db: string, coll: string): string {
  return `msgt.history.${db}.${coll}`;
}

/** The record first, then the older entries without it, at most 25. */
export function pushHistory(history: readonly QueryRecord[], record: QueryRecord): QueryRecord[] {
  const text = JSON.stringify(record);
  return [record, ...history.filter((entry) => JSON.stringify(entry) !== text)].slice(0, HISTORY_LIMIT);
}

export interface PagePlan {
  skip: number;
  limit: number;
}

/** Skip and limit of one page, within the user's own skip and limit. */
export function pagePlan(query: FindQuery, page: number, size: number): PagePlan {
  const baseSkip = query.skip ?? 0;
  const userLimit = query.limit ?? 0;
  const pageLimit = userLimit !== 0 ? Math.min(size, userLimit - page * size) : size;
  return { skip: baseSkip + page * size, limit: Math.max(pageLimit, 1) };
}

/** The number of documents the query yields, when the count is known. */
export function queryTotal(query: FindQuery, count: CountResult | null): number | undefined {
  if (count === null) return undefined;
  let total = Math.max(0, count.count - (query.skip ?? 0));
  if (query.limit !== undefined && query.limit !== 0) total = Math.min(total, query.limit);
  return total;
}

export interface PageInfo {
  from: number;
  to: number;
  total: number | undefined;
  canNext: boolean;
  canPrev: boolean;
}

export function pageInfo(
  query: FindQuery,
  page: number,
  size: number,
  shown: number,
  count: CountResult | null,
  busy: boolean,
): PageInfo {
  const total = queryTotal(query, count);
  const from = shown > 0 ? page * size + 1 : 0;
  const to = page * size + shown;
  const more = total !== undefined ? to < total : shown === size;
  return { from, to, total, canNext: more && !busy, canPrev: page > 0 && !busy };
}

/** The non-blank fields of a record, for the copilot's view of the query. */
export function nonBlankFields(record: QueryRecord): Partial<QueryRecord> {
  const out: Partial<QueryRecord> = {};
  for (const key of QUERY_FIELDS) if (record[key].trim() !== "") out[key] = record[key];
  return out;
}
