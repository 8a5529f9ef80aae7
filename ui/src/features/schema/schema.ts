/** The pure parts of the schema view: percentages, type colours, field paths and the filter of a sample value. */
import type { FieldInfo } from "../../api";
import { shellText } from "../../lib/values";

export const SAMPLE_SIZES = [100, 1000, 5000, 10000, 50000] as const;

const TYPE_COLOURS: Readonly<Record<string, string>> = {
  String: "#a5d6a7",
  Int32: "#ffab70",
  Int64: "#ff9e64",
  Double: "#ffc857",
  Decimal128: "#f9e2af",
  ObjectId: "#c792ea",
  Date: "#82aaff",
  Boolean: "#f78c6c",
  Null: "#5c6b7a",
  Document: "#4cc3ff",
  Array: "#89ddff",
  Binary: "#bb9af7",
  Timestamp: "#7dcfff",
  RegExp: "#f07178",
};

export function typeColour(name: string): string {
  return TYPE_COLOURS[name] ?? "#9aa5b1";
}

/** No decimal at 0 or from 0.995 up, else one. */
export function percentText(probability: number): string {
  const whole = probability === 0 || probability >= 0.995;
  return `${(probability * 100).toFixed(whole ? 0 : 1)}%`;
}

/** Every field path of the sample, depth first through children (not through array elements). */
export function fieldPaths(fields: readonly FieldInfo[]): string[] {
  return fields.flatMap((field) => [field.path, ...fieldPaths(field.children)]);
}

/** The rows of the field list, flattened depth first through children. */
export function flatFields(fields: readonly FieldInfo[]): FieldInfo[] {
  return fields.flatMap((field) => [field, ...flatFields(field.children)]);
}

const PLAIN_KEY = /^[A-Za-z_$][\w$]*$/;

/** The documents filter for one example value of a field. */
export function valueFilter(path: string, value: unknown): string {
  const key = PLAIN_KEY.test(path) ? path : JSON.stringify(path);
  return `{ ${key}: ${shellText(value)} }`;
}

export function expandable(field: FieldInfo): boolean {
  return field.children.length > 0 || (field.arrayElements?.children.length ?? 0) > 0;
}
