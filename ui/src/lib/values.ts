/**
 * The interface's one model of values as the back end sends them (Extended
 * JSON, relaxed or canonical): a value's BSON type, its display text, its
 * one-line text, the multi-line shell-syntax text that the back end's parser
 * reads back, the plain JSON given to the copilot, and its colour class.
 *
 * Documents of the documents view arrive in canonical form, so a whole Double
 * ({"$numberDouble": "2.0"}) and a small Int64 ({"$numberLong": "7"}) keep
 * their types all the way into the editor and back.
 */
import { commonMessages, translator } from "../i18n";

export type Value = null | string | boolean | number | Value[] | { [key: string]: Value };
export type Doc = { [key: string]: Value };

export type TypeName =
  | "Null"
  | "String"
  | "Boolean"
  | "Int32"
  | "Double"
  | "Array"
  | "ObjectId"
  | "Date"
  | "Int64"
  | "Decimal128"
  | "UUID"
  | "Binary"
  | "RegExp"
  | "Timestamp"
  | "MinKey"
  | "MaxKey"
  | "Undefined"
  | "Symbol"
  | "JavaScript"
  | "Document";

const WRAPPERS: Readonly<Record<string, TypeName>> = {
  $oid: "ObjectId",
  $date: "Date",
  $numberInt: "Int32",
  $numberLong: "Int64",
  $numberDouble: "Double",
  $numberDecimal: "Decimal128",
  $binary: "Binary",
  $uuid: "UUID",
  $regularExpression: "RegExp",
  $timestamp: "Timestamp",
  $minKey: "MinKey",
  $maxKey: "MaxKey",
  $undefined: "Undefined",
  $symbol: "Symbol",
  $code: "JavaScript",
};

export function isPlainObject(value: unknown): value is Doc {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The first key of a one- or two-key object that begins with "$", else undefined. */
function wrapperKey(value: Doc): string | undefined {
  const keys = Object.keys(value);
  if (keys.length < 1 || keys.length > 2) return undefined;
  const first = keys[0]!;
  return first.startsWith("$") ? first : undefined;
}

export function bsonTypeName(value: unknown): TypeName {
  if (value === null || value === undefined) return "Null";
  if (typeof value === "string") return "String";
  if (typeof value === "boolean") return "Boolean";
  if (typeof value === "number") return Number.isInteger(value) ? "Int32" : "Double";
  if (Array.isArray(value)) return "Array";
  if (!isPlainObject(value)) return "Document";
  const key = wrapperKey(value);
  if (key === undefined) return "Document";
  const type = WRAPPERS[key];
  if (type === undefined) return "Document";
  if (type === "Binary") {
    const binary = value[key];
    return isPlainObject(binary) && binary["subType"] === "04" ? "UUID" : "Binary";
  }
  return type;
}

export function isContainer(value: unknown): value is Doc | Value[] {
  const type = bsonTypeName(value);
  return type === "Document" || type === "Array";
}

/** (key, value) pairs: indexes as text for arrays, keys in order for documents. */
export function documentEntries(value: Doc | Value[]): [string, Value][] {
  if (Array.isArray(value)) return value.map((element, index) => [String(index), element]);
  return Object.entries(value);
}

function field(value: unknown, key: string): unknown {
  return isPlainObject(value) ? value[key] : undefined;
}

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return String(value);
}

/** Milliseconds of a "$date" value, NaN when it holds none. */
export function dateMillis(value: Doc): number {
  const inner = value["$date"];
  if (typeof inner === "string") return Date.parse(inner);
  if (typeof inner === "number") return inner;
  const long = field(inner, "$numberLong");
  if (typeof long === "string") return Number(long);
  return Number.NaN;
}

/** ISO 8601 in UTC with milliseconds; the plain number text when no date can be written. */
function dateText(millis: number): string {
  if (!Number.isFinite(millis)) return String(millis);
  const date = new Date(millis);
  // Beyond the range of script dates the millisecond count itself is kept, so
  // a far date never turns into an error or a different date.
  return Number.isNaN(date.getTime()) ? String(millis) : date.toISOString();
}

function base64Bytes(b64: string): number[] {
  try {
    const raw = atob(b64);
    return Array.from(raw, (char) => char.charCodeAt(0));
  } catch {
    return [];
  }
}

function uuidText(value: Doc): string {
  const uuid = value["$uuid"];
  if (typeof uuid === "string") return uuid;
  const hex = base64Bytes(text(field(value["$binary"], "base64")))
    .map((byte) => byte.toString(16).padStart(2, "0"))
    .join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
}

const commonText = translator(commonMessages);

function numberText(value: unknown, key: string): string {
  return typeof value === "number" ? String(value) : text(field(value, key));
}

export function valueText(value: unknown): string {
  const type = bsonTypeName(value);
  const obj = value as Doc;
  switch (type) {
    case "Null":
      return "null";
    case "String":
      return value as string;
    case "Boolean":
      return value ? "true" : "false";
    case "Int32":
      return numberText(value, "$numberInt");
    case "Double":
      return numberText(value, "$numberDouble");
    case "Int64":
      return text(obj["$numberLong"]);
    case "Decimal128":
      return text(obj["$numberDecimal"]);
    case "ObjectId":
      return text(obj["$oid"]);
    case "Date":
      return dateText(dateMillis(obj));
    case "UUID":
      return uuidText(obj);
    case "Binary": {
      const b64 = text(field(obj["$binary"], "base64"));
      const cut = b64.length > 24 ? `${b64.slice(0, 24)}…` : b64;
      return `Binary(${text(field(obj["$binary"], "subType"))}, ${cut})`;
    }
    case "RegExp": {
      const re = obj["$regularExpression"];
      return `/${text(field(re, "pattern"))}/${text(field(re, "options"))}`;
    }
    case "Timestamp": {
      const ts = obj["$timestamp"];
      return `Timestamp(${text(field(ts, "t"))}, ${text(field(ts, "i"))})`;
    }
    case "MinKey":
    case "MaxKey":
      return type;
    case "Undefined":
      return "undefined";
    case "Symbol":
      return text(obj["$symbol"]);
    case "JavaScript":
      return text(obj["$code"]);
    case "Array":
      return `Array(${(value as Value[]).length})`;
    case "Document":
      return commonText("ejson.fields", { n: Object.keys(obj).length });
  }
}

export function inlineValueText(value: unknown): string {
  const type = bsonTypeName(value);
  if (type === "String") return JSON.stringify(value);
  if (type === "ObjectId") return `ObjectId('${valueText(value)}')`;
  if (type === "UUID") return `UUID('${valueText(value)}')`;
  return valueText(value);
}

const LINE_BREAK = /[\n\r\u2028\u2029]/;

/**
 * Whether /pattern/ reads back as the same pattern: not empty (that is a
 * comment), no line break, no trailing lone backslash, and every "/" escaped
 * by an odd run of backslashes.
 */
export function slashFormReadsBack(pattern: string): boolean {
  if (pattern === "" || LINE_BREAK.test(pattern)) return false;
  let run = 0;
  for (const char of pattern) {
    if (char === "\\") {
      run += 1;
      continue;
    }
    if (char === "/" && run % 2 === 0) return false;
    run = 0;
  }
  return run % 2 === 0;
}

function quote(value: unknown): string {
  return JSON.stringify(text(value));
}

/** The shell-syntax text of a value that is not a container. */
function scalarShellText(value: unknown, type: TypeName): string {
  const obj = value as Doc;
  switch (type) {
    case "ObjectId":
      return `ObjectId(${quote(obj["$oid"])})`;
    case "Date":
      return `ISODate(${JSON.stringify(dateText(dateMillis(obj)))})`;
    case "Int32":
      return valueText(value);
    case "Int64":
      return `NumberLong(${quote(obj["$numberLong"])})`;
    case "Double": {
      const shown = valueText(value);
      if (/^-?\d+$/.test(shown)) return `${shown}.0`;
      return shown;
    }
    case "Decimal128":
      return `NumberDecimal(${quote(obj["$numberDecimal"])})`;
    case "String":
      return JSON.stringify(value);
    case "Boolean":
      return value ? "true" : "false";
    case "Null":
    case "Undefined":
      return "null";
    case "UUID":
      return `UUID(${JSON.stringify(uuidText(obj))})`;
    case "Binary": {
      const binary = obj["$binary"];
      const subType = Number.parseInt(text(field(binary, "subType")) || "0", 16);
      return `BinData(${Number.isNaN(subType) ? 0 : subType}, ${quote(field(binary, "base64"))})`;
    }
    case "RegExp": {
      const re = obj["$regularExpression"];
      const pattern = text(field(re, "pattern"));
      const options = text(field(re, "options"));
      return slashFormReadsBack(pattern)
        ? `/${pattern}/${options}`
        : `RegExp(${JSON.stringify(pattern)}, ${JSON.stringify(options)})`;
    }
    case "Timestamp": {
      const ts = obj["$timestamp"];
      return `Timestamp(${Number(field(ts, "t"))}, ${Number(field(ts, "i"))})`;
    }
    case "MinKey":
      return "MinKey()";
    case "MaxKey":
      return "MaxKey()";
    case "Symbol":
      return quote(obj["$symbol"]);
    case "JavaScript":
      return quote(obj["$code"]);
    default:
      return JSON.stringify(value) ?? "null";
  }
}

const BARE_KEY = /^[A-Za-z_$][\w$]*$/;

export function shellKey(key: string): string {
  return BARE_KEY.test(key) ? key : JSON.stringify(key);
}

const ONE_LINE_LIMIT = 72;

function shellAt(value: unknown, level: number): string {
  const type = bsonTypeName(value);
  const inner = "  ".repeat(level + 1);
  const outer = "  ".repeat(level);
  if (type === "Array") {
    const items = value as Value[];
    if (items.length === 0) return "[]";
    const parts = items.map((item) => shellAt(item, level + 1));
    const oneLine = `[${parts.join(", ")}]`;
    if (!items.some(isContainer) && oneLine.length <= ONE_LINE_LIMIT) return oneLine;
    return `[\n${parts.map((part) => inner + part).join(",\n")}\n${outer}]`;
  }
  if (type === "Document") {
    const entries = Object.entries(value as Doc);
    if (entries.length === 0) return "{}";
    const lines = entries.map(([key, item]) => `${inner}${shellKey(key)}: ${shellAt(item, level + 1)}`);
    return `{\n${lines.join(",\n")}\n${outer}}`;
  }
  return scalarShellText(value, type);
}

export function shellText(value: unknown): string {
  return shellAt(value, 0);
}

export function shellListText(docs: readonly unknown[]): string {
  if (docs.length === 0) return "[]";
  return `[\n${docs.map((doc) => `  ${shellAt(doc, 1)}`).join(",\n")}\n]`;
}

/** How much of a value the view record keeps: characters of a text, items of an array or fields of a document. */
interface PlainBounds {
  text: number;
  items: number;
}

/** The view record's bounds: the copilot reads a few thousand characters of it, never a whole large document. */
const RECORD_BOUNDS: PlainBounds = { text: 2000, items: 100 };

function cutText(text: string, bounds: PlainBounds | null): string {
  return bounds === null || text.length <= bounds.text ? text : `${text.slice(0, bounds.text)}…`;
}

function plainAt(value: unknown, bounds: PlainBounds | null): unknown {
  const type = bsonTypeName(value);
  switch (type) {
    case "Array": {
      const items = value as Value[];
      if (bounds === null || items.length <= bounds.items) return items.map((item) => plainAt(item, bounds));
      const kept: unknown[] = items.slice(0, bounds.items).map((item) => plainAt(item, bounds));
      kept.push(`… ${items.length - bounds.items} more`);
      return kept;
    }
    case "Document": {
      const doc = value as Doc;
      const keys = Object.keys(doc);
      const kept = bounds === null ? keys.length : Math.min(keys.length, bounds.items);
      const out: Record<string, unknown> = {};
      for (const key of keys.slice(0, kept)) out[key] = plainAt(doc[key], bounds);
      if (kept < keys.length) out["…"] = `${keys.length - kept} more fields`;
      return out;
    }
    case "String":
      return cutText(value as string, bounds);
    case "Int32":
    case "Double":
    case "Int64": {
      const shown = valueText(value);
      const number = Number(shown);
      if (Number.isNaN(number) || !Number.isFinite(number)) return null;
      if (!Number.isInteger(number) || Number.isSafeInteger(number)) return number;
      return shown;
    }
    case "Boolean":
      return value;
    case "Null":
      return null;
    default:
      return cutText(inlineValueText(value), bounds);
  }
}

/** Plain JSON for the copilot: numbers as numbers while exact, other types as their one-line text. */
export function plainJson(value: unknown): unknown {
  return plainAt(value, null);
}

/**
 * The plain JSON of the view record: long texts cut to 2,000 characters and
 * "…", long arrays and documents to their first 100 items and a note of how
 * many more there are.
 */
export function recordJson(value: unknown): unknown {
  return plainAt(value, RECORD_BOUNDS);
}

/** A copy without "_id"; anything that is not a plain document comes back as it is. */
export function withoutId<T>(doc: T): T {
  if (!isPlainObject(doc)) return doc;
  const { _id: _ignored, ...rest } = doc;
  return rest as T;
}

export function hasId(doc: unknown): doc is Doc & { _id: Value } {
  return isPlainObject(doc) && Object.hasOwn(doc, "_id");
}

export type TypeClass =
  "text-t-string" | "text-t-number" | "text-t-oid" | "text-t-date" | "text-t-bool" | "text-t-null" | "text-text";

export function typeClass(type: TypeName): TypeClass {
  switch (type) {
    case "String":
      return "text-t-string";
    case "Int32":
    case "Int64":
    case "Double":
    case "Decimal128":
      return "text-t-number";
    case "ObjectId":
    case "UUID":
    case "Binary":
      return "text-t-oid";
    case "Date":
    case "Timestamp":
      return "text-t-date";
    case "Boolean":
      return "text-t-bool";
    case "Null":
    case "Undefined":
      return "text-t-null";
    default:
      return "text-text";
  }
}
