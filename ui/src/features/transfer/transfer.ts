/** The pure parts of the import and export dialogs. */
import type { FieldInfo, FindQuery, ImportResult } from "../../api";
import { isPlainObject } from "../../lib/values";

export const COLUMN_TYPES = [
  "auto",
  "string",
  "int",
  "long",
  "double",
  "decimal",
  "boolean",
  "date",
  "objectId",
  "json",
  "null",
  "ignore",
] as const;

const blank = (value: unknown) => value === undefined || value === "" || value === "{}";

/** A query counts as given when one of its members is more than nothing. */
export function queryGiven(query: FindQuery | undefined): boolean {
  return query !== undefined && Object.values(query).some((value) => !blank(value));
}

/** The CSV columns of a sample: every path with a type other than Document, each field before its children. */
export function csvColumns(fields: readonly FieldInfo[]): string[] {
  return fields.flatMap((field) => [
    ...(field.types.some((type) => type.name !== "Document") ? [field.path] : []),
    ...csvColumns(field.children),
  ]);
}

/** What a chosen file's extension sets: the format, and for tsv the tab delimiter. */
export function formatOfPath(path: string): { format: "json" | "csv"; delimiter?: string } {
  const dot = path.lastIndexOf(".");
  const ext = dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
  if (ext === "tsv") return { format: "csv", delimiter: "\t" };
  return { format: ext === "csv" || ext === "txt" ? "csv" : "json" };
}

/** The value at a dotted path through nested documents (not arrays); undefined when missing. */
export function valueAtPath(doc: unknown, path: string): unknown {
  let value: unknown = doc;
  for (const part of path.split(".")) {
    if (!isPlainObject(value) || !Object.hasOwn(value, part)) return undefined;
    value = value[part];
  }
  return value;
}

/**
 * A document as compact JSON text, with Int64 values that arrive as
 * {"$numberLong": "…"} (those too large for a JSON number) written as the
 * plain integer that the file holds.
 */
export function compactJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(compactJson).join(",")}]`;
  if (isPlainObject(value)) {
    const keys = Object.keys(value);
    const long = value["$numberLong"];
    if (keys.length === 1 && typeof long === "string" && /^-?\d+$/.test(long)) return long;
    return `{${keys.map((key) => `${JSON.stringify(key)}:${compactJson(value[key])}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

/** The 1-based line where reading stopped before the end of the file, when the result names one. */
export function stoppedAtLine(result: ImportResult): number | undefined {
  const line = (result as { stoppedAtLine?: unknown }).stoppedAtLine;
  return typeof line === "number" && Number.isInteger(line) && line > 0 ? line : undefined;
}
