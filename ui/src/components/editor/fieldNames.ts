/**
 * Field names learned from the documents the interface has seen, per
 * collection ("db.coll"), offered by every query editor's completions. The
 * map lives as long as the page and only grows.
 */

const learned = new Map<string, Set<string>>();
let currentNamespace = "";

const MAX_DOCUMENTS = 200;
/** Paths of at most four keys: the top level and three levels below. */
const MAX_DEPTH = 3;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function setEditorNamespace(ns: string): void {
  currentNamespace = ns;
}

export function editorNamespace(): string {
  return currentNamespace;
}

export function learnFieldNames(ns: string, docs: readonly unknown[]): void {
  let set = learned.get(ns);
  if (set === undefined) {
    set = new Set();
    learned.set(ns, set);
  }
  const target = set;
  const walk = (value: Record<string, unknown>, parent: string, depth: number) => {
    for (const [key, child] of Object.entries(value)) {
      // An operator or an Extended JSON wrapper ends the walk of this object.
      if (key.startsWith("$")) return;
      const path = parent === "" ? key : `${parent}.${key}`;
      target.add(path);
      if (depth < MAX_DEPTH && isObject(child)) {
        const first = Object.keys(child)[0];
        if (first === undefined || !first.startsWith("$")) walk(child, path, depth + 1);
      }
    }
  };
  for (const doc of docs.slice(0, MAX_DOCUMENTS)) if (isObject(doc)) walk(doc, "", 0);
}

export function learnedFieldNames(ns: string): string[] {
  return [...(learned.get(ns) ?? [])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** How a field is inserted: bare when a plain identifier, else as a JSON string. */
export function fieldInsertText(path: string): string {
  return /^[A-Za-z_$][\w$]*$/.test(path) ? path : JSON.stringify(path);
}
