/**
 * Formatting of message texts: the plural choice and "{name}" placeholders.
 *
 * A text with two forms holds them joined by "|", singular first; the form is
 * chosen by the parameter "n". Without parameters a text is returned exactly
 * as written, so a bar that belongs to the text (such as "pipe (|)") survives.
 */

export type MessageParams = Readonly<Record<string, unknown>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function formatMessage(text: string, params?: MessageParams): string {
  if (params === undefined || params === null) return text;
  let chosen = text;
  if (Object.hasOwn(params, "n") && text.includes("|")) {
    const forms = text.split("|");
    chosen = (Number(params["n"]) === 1 ? forms[0] : forms[1]) ?? "";
  }
  return chosen.replace(PLACEHOLDER, (whole: string, name: string) => {
    if (!Object.hasOwn(params, name)) return whole;
    const value = params[name];
    return value === undefined ? whole : String(value);
  });
}

/** The names of the placeholders of a text, each once, in order of appearance. */
export function placeholdersOf(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) {
    const name = match[1];
    if (name !== undefined && !names.includes(name)) names.push(name);
  }
  return names;
}
