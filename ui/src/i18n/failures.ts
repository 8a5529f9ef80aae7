/**
 * Turning failures into text.
 *
 * An error record's code is a key of the error dictionary. Its text is
 * decorated with the function a parse error was found in, the position of a
 * parse or import error, and the technical detail; Chinese uses a full-width
 * colon and no blank before a position.
 */
import type { Writer } from "../api";
import { isAppError } from "../api/errors";
import { errorMessages } from "./dictionaries";
import { formatMessage } from "./format";
import { currentLanguage, currentLocale } from "./languages";
import { type KeyOf, lookup, textIn } from "./translator";

/** An error record as it may arrive: parameter values are usually text, but any value is shown as text. */
export interface ErrorRecord {
  readonly code: string;
  readonly params: Readonly<Record<string, unknown>>;
  readonly detail?: string | null | undefined;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && String(value) !== "";
}

/**
 * The detail of an error that names its reason (a CSV error's "reason", a
 * file error's, followed by its path), in
 * the interface's language with its numbers grouped as the language does;
 * undefined when the error names none the dictionary knows: its detail is
 * shown as it came.
 */
function reasonText(record: ErrorRecord): string | undefined {
  const reason = record.params["reason"];
  if (typeof reason !== "string" || reason === "") return undefined;
  const key = `${record.code}.${reason}`;
  if (textIn(errorMessages, "pt", key) === undefined) return undefined;
  const numbers = new Intl.NumberFormat(currentLocale());
  const params: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(record.params)) {
    params[name] = typeof value === "string" && /^\d+$/.test(value) ? numbers.format(Number(value)) : value;
  }
  const worded = formatMessage(lookup(errorMessages, key), params);
  const path = record.params["path"];
  return record.code === "io" && typeof path === "string" && path !== "" ? `${worded} (${path})` : worded;
}

// Every writer a fence names has its words: a writer the dictionary lacks fails the type check.
type WriterKeysHeld = `writer.${Writer}` extends KeyOf<typeof errorMessages> ? true : never;
const writerKeysHeld: WriterKeysHeld = true;

/**
 * A writer's name ("import", "dropCollection") as it reads inside a sentence, in the interface's
 * language; any other text as it came.
 */
export function writerText(what: string): string {
  const key = `writer.${what}`;
  return writerKeysHeld && textIn(errorMessages, "pt", key) !== undefined ? lookup(errorMessages, key) : what;
}

export function appErrorText(record: ErrorRecord): string {
  const detail = typeof record.detail === "string" ? record.detail : "";
  const params: Record<string, unknown> = { ...record.params, detail };
  if (typeof params["what"] === "string") params["what"] = writerText(params["what"]);
  // Portuguese is the reference table: a code it lacks is shown as the code in every language.
  const reference = textIn(errorMessages, "pt", record.code);
  let message = reference === undefined ? record.code : formatMessage(lookup(errorMessages, record.code), params);

  const chinese = currentLanguage() === "zh";
  const separator = chinese ? "：" : ": ";
  const gap = chinese ? "" : " ";

  if (present(params["func"])) message = `${String(params["func"])}()${separator}${message}`;
  if (record.code.startsWith("parse.") && present(params["line"])) {
    message = message + gap + formatMessage(lookup(errorMessages, "parse.at"), params);
  }
  if (record.code.startsWith("import.") && present(params["line"]) && present(params["column"])) {
    message = formatMessage(lookup(errorMessages, "import.at"), params) + separator + message;
  }
  const worded = reasonText(record);
  if (worded !== undefined) message = message + separator + worded;
  else if (detail !== "" && !(reference ?? "").includes("{detail}")) message = message + separator + detail;
  return message;
}

export function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (isAppError(value)) return appErrorText(value);
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}
