/** Where the query editor offers completions. */

/**
 * Where the cursor stands in the text before it, as far as completions care:
 * "quotedValue" is just inside a quote opened where a value starts, where only
 * a field path with "$" in front is offered.
 */
export type CompletionPlace = "key" | "value" | "quotedValue" | "none";

/**
 * The place of a word that starts after `before`: a key or an operator can
 * start after "{", "," or at the very start (also inside a quote opened
 * there); a value after ":" or "[" or "(" (a quoted one too). Inside or just
 * after any other string nothing is offered, so a closing quote opens no list.
 */
export function completionPlace(before: string): CompletionPlace {
  let text = before;
  let quoted = false;
  const last = text.at(-1);
  if (last === '"' || last === "'") {
    // The quote opens a string only when the quotes before it are balanced.
    const count = [...text].filter((c) => c === last).length;
    if (count % 2 === 0) return "none";
    quoted = true;
    text = text.slice(0, -1);
  } else if (insideString(text)) {
    return "none";
  }
  const previous = text.trimEnd().at(-1);
  if (previous === undefined || previous === "{" || previous === ",") return "key";
  if (previous === ":" || previous === "[" || previous === "(") return quoted ? "quotedValue" : "value";
  return "none";
}

function insideString(text: string): boolean {
  let open: string | null = null;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (open !== null) {
      if (c === "\\") i += 1;
      else if (c === open) open = null;
    } else if (c === '"' || c === "'") open = c;
  }
  return open !== null;
}
