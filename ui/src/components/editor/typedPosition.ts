/**
 * Parse errors of a text that the view built around what the user typed (a
 * stage's operator around its body, the index options around the partial
 * filter): the error's line and column moved back into the typed text.
 */
import { type AppError, isAppError } from "../../api";

/** Character offset of a 1-based line and column, or undefined when the text has no such line. */
function offsetOf(text: string, line: number, col: number): number | undefined {
  let offset = 0;
  for (let current = 1; current < line; current += 1) {
    const end = text.indexOf("\n", offset);
    if (end < 0) return undefined;
    offset = end + 1;
  }
  return offset + col - 1;
}

function positionOf(text: string, offset: number): { line: number; col: number } {
  const before = text.slice(0, offset);
  const line = before.split("\n").length;
  return { line, col: offset - (before.lastIndexOf("\n") + 1) + 1 };
}

/**
 * `failure` raised on `prefix + typed + suffix`: a parse error whose place
 * lies in that text comes back placed in `typed` (a place before or after it
 * is set on its first or last character); anything else comes back unchanged.
 * `lead` is what the user typed before `typed` and the view left out (blanks
 * cut by a trim).
 */
/** The 0-based offset in `text` of a parse error's place, when it has one. */
export function errorOffset(failure: unknown, text: string): number | undefined {
  if (!isAppError(failure) || !failure.code.startsWith("parse.")) return undefined;
  const line = Number(failure.params["line"]);
  const col = Number(failure.params["col"]);
  if (!Number.isInteger(line) || !Number.isInteger(col) || line < 1 || col < 1) return undefined;
  return offsetOf(text, line, col);
}

export function inTypedText(failure: unknown, prefix: string, typed: string, lead = ""): unknown {
  const offset = errorOffset(failure, prefix + typed);
  if (offset === undefined || !isAppError(failure)) return failure;
  const own = Math.min(Math.max(offset - prefix.length, 0), typed.length);
  const place = positionOf(lead + typed, lead.length + own);
  return {
    ...failure,
    params: { ...failure.params, line: String(place.line), col: String(place.col) },
  } satisfies AppError;
}
