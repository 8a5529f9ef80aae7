/**
 * The insert dialog's first text: an empty document whose fields are typed
 * on its blank line. A whole document or array typed (or pasted) there
 * instead is taken as it is, not as a member of the template's braces.
 */

export const INSERT_TEXT = "{\n  \n}";
/** The new document's fields are typed on its blank line. */
export const INSERT_CARET = INSERT_TEXT.indexOf("\n}");

/** The index of the first character at or after `from` that is neither a blank nor inside a comment. */
function skipBlanks(text: string, from: number): number {
  let at = from;
  while (at < text.length) {
    if (/\s/.test(text[at]!)) at++;
    else if (text.startsWith("//", at)) {
      const end = text.indexOf("\n", at);
      at = end < 0 ? text.length : end + 1;
    } else if (text.startsWith("/*", at)) {
      const end = text.indexOf("*/", at + 2);
      at = end < 0 ? text.length : end + 2;
    } else break;
  }
  return at;
}

/**
 * The text to insert: when the template's braces hold a document or an array
 * (`{ {a: 1} }`, which no reading takes, since a member begins with its name),
 * the braces become blanks, so that what was typed is read as it stands and
 * a parse error's line and column still point into the editor's text. Any
 * other text is sent unchanged.
 */
export function insertedText(text: string): string {
  const open = skipBlanks(text, 0);
  const close = text.trimEnd().length - 1;
  if (text[open] !== "{" || close <= open || text[close] !== "}") return text;
  const inner = text[skipBlanks(text, open + 1)];
  if (inner !== "{" && inner !== "[") return text;
  return `${text.slice(0, open)} ${text.slice(open + 1, close)} ${text.slice(close + 1)}`;
}
