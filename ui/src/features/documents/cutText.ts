import { inlineValueText, type Value } from "../../lib/values";

/** A value's inline text cut to `n` characters and "…"; a long string is cut before it is quoted. */
export function cutInlineText(value: Value, n: number): string {
  if (typeof value === "string") {
    return value.length <= n ? JSON.stringify(value) : `${JSON.stringify(value.slice(0, n)).slice(0, -1)}…`;
  }
  const text = inlineValueText(value);
  return text.length <= n ? text : `${text.slice(0, n)}…`;
}
