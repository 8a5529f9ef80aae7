/** The create-index request built from the dialog's inputs. */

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

export function canCreate(form: IndexForm): boolean {
  return form.rows.some((row) => row.field.trim() !== "");
}
