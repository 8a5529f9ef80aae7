/**
 * Text as the user must see it before approving it: every control,
 * format (bidirectional marks and isolates, zero-width characters),
 * separator, default-ignorable or unassigned character written as a
 * visible "<U+XXXX>", as the back end writes it. Line feeds and tabs stay.
 */
const HIDDEN = /(?![\n\t])[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cn}\p{Cs}\p{Default_Ignorable_Code_Point}]/gu;

export function visibleText(text: string): string {
  return text.replace(HIDDEN, (c) => {
    const code = c.codePointAt(0) ?? 0;
    return `<U+${code.toString(16).toUpperCase().padStart(4, "0")}>`;
  });
}
