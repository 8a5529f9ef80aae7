/** The create-index request built from the dialog's inputs. */
import { errorOffset, inTypedText } from "../../components/editor/typedPosition";

export const KEY_TYPES = [
  { value: "1", label: "1 (asc)" },
  { value: "-1", label: "-1 (desc)" },
  { value: "text", label: "text" },
  { value: "2dsphere", label: "2dsphere" },
  { value: "2d", label: "2d" },
  { value: "hashed", label: "hashed" },
] as const;

export interface KeyRow {
  field: string;
  type: string;
}

export interface IndexForm {
  rows: KeyRow[];
  name: string;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttl: string;
  partial: string;
  collation: string;
}

export function emptyForm(): IndexForm {
  return {
    rows: [{ field: "", type: "1" }],
    name: "",
    unique: false,
    sparse: false,
    hidden: false,
    ttl: "",
    partial: "",
    collation: "",
  };
}

/** Only the digits of a typed TTL. */
export function ttlDigits(text: string): string {
  return text.replace(/\D/g, "");
}

export function keysText(rows: readonly KeyRow[]): string {
  const members = rows
    .filter((row) => row.field.trim() !== "")
    .map((row) => {
      const type = /^-?\d+$/.test(row.type) ? row.type : JSON.stringify(row.type);
      return `${JSON.stringify(row.field.trim())}: ${type}`;
    });
  return `{ ${members.join(", ")} }`;
}

/**
 * The options as shell-syntax text, or undefined when none is set. The partial
 * filter and the collation go in as written: the back end reports their errors.
 */
export function optionsText(form: IndexForm): string | undefined {
  const members: string[] = [];
  if (form.name.trim() !== "") members.push(`name: ${JSON.stringify(form.name.trim())}`);
  if (form.unique) members.push("unique: true");
  if (form.sparse) members.push("sparse: true");
  if (form.hidden) members.push("hidden: true");
  const ttl = ttlDigits(form.ttl);
  if (ttl !== "") members.push(`expireAfterSeconds: ${Number(ttl)}`);
  if (form.partial.trim() !== "") members.push(`partialFilterExpression: ${form.partial.trim()}`);
  if (form.collation.trim() !== "") members.push(`collation: ${form.collation.trim()}`);
  return members.length === 0 ? undefined : `{ ${members.join(", ")} }`;
}

/**
 * A failure of `optionsText(form)` with a parse error's place moved into the
 * partial filter or the collation as the user typed it.
 */
export function failureInForm(failure: unknown, form: IndexForm): unknown {
  const text = optionsText(form);
  if (text === undefined) return failure;
  const offset = errorOffset(failure, text);
  if (offset === undefined) return failure;
  const typed = [
    { field: form.partial, label: "partialFilterExpression: " },
    { field: form.collation, label: "collation: " },
  ]
    .filter(({ field }) => field.trim() !== "")
    .map(({ field, label }) => ({ field, start: text.indexOf(label + field.trim()) + label.length }));
  // The last typed text that starts at or before the error's place holds it.
  const own = typed.filter(({ start }) => start <= offset).at(-1) ?? typed[0];
  if (own === undefined) return failure;
  const trimmed = own.field.trim();
  const lead = own.field.slice(0, own.field.length - own.field.trimStart().length);
  return inTypedText(failure, text.slice(0, own.start), trimmed, lead);
}

export function canCreate(form: IndexForm): boolean {
  return form.rows.some((row) => row.field.trim() !== "");
}
