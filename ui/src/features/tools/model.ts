/**
 * The pure rules of the tools view: which pane a preset from the navigator
 * applies to, where a dump's files go, what a dump sends, how the rows of an
 * inspected dump are built and checked, and how a drop-first restore is asked
 * about, one target database at a time.
 */
import type { DumpFileEntry, DumpRequest, RestoreItem } from "../../api";
import type { Tab, ToolKind } from "../../state/app";

export type PaneKind = ToolKind;
export const PANES: readonly PaneKind[] = ["dump", "restore", "export", "import"];

/** What the tab asks of its panes each time it is (re)opened. */
export interface Preset {
  db?: string | undefined;
  coll?: string | undefined;
  tool?: ToolKind | undefined;
  nonce: number;
}

export function presetOf(tab: Tab): Preset {
  return { db: tab.db, coll: tab.coll, tool: tab.tool, nonce: tab.nonce };
}

/** A preset applies to the pane it names, or, naming none, to every pane when it names a database. */
export function presetApplies(preset: Preset, pane: PaneKind): boolean {
  if (preset.tool !== undefined) return preset.tool === pane;
  return preset.db !== undefined && preset.db !== "";
}

/** True for a filter worth sending: neither blank nor the empty object. */
export function filterGiven(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && trimmed !== "{}";
}

/** The database folder a dump writes, shown before it runs; the folder's own separator is kept. */
export function dumpLayout(folder: string, db: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  const base = folder.replace(/[\\/]+$/, "");
  return `${base}${sep}${db}${sep}`;
}

export type DumpScope = "db" | "coll";

export interface DumpForm {
  scope: DumpScope;
  db: string;
  coll: string;
  filter: string;
  outDir: string;
  gzip: boolean;
}

export function dumpReady(form: DumpForm): boolean {
  return form.db !== "" && form.outDir !== "" && (form.scope === "db" || form.coll !== "");
}

/** The request of a dump: a collection and its filter only in the collection scope. */
export function dumpRequest(connId: string, jobId: string, form: DumpForm): DumpRequest {
  const request: DumpRequest = { connId, db: form.db, outDir: form.outDir, gzip: form.gzip, jobId };
  if (form.scope === "coll") {
    request.coll = form.coll;
    if (filterGiven(form.filter)) request.filter = form.filter;
  }
  return request;
}

/** One line of the restore table: an inspected entry and where it goes. */
export interface RestoreRow {
  selected: boolean;
  targetDb: string;
  targetColl: string;
}

/**
 * Rows for freshly inspected entries. An entry with a problem (a skipped
 * file, an incomplete entry) starts deselected: the user picks it on purpose.
 * A preset database becomes every row's target database; a preset collection
 * picks the one sound entry it names (or the only sound collection of the
 * dump), which alone stays selected and is restored under the preset's name.
 */
export function buildRows(entries: readonly DumpFileEntry[], preset: { db?: string; coll?: string }): RestoreRow[] {
  const presetDb = preset.db ?? "";
  const rows = entries.map((entry) => ({
    selected: entry.problem === null,
    targetDb: presetDb !== "" ? presetDb : entry.sourceDb,
    targetColl: entry.sourceColl,
  }));
  const presetColl = preset.coll ?? "";
  if (presetColl === "") return rows;
  const collections = entries.flatMap((entry, index) => (entry.isView || entry.problem !== null ? [] : [index]));
  const chosen =
    collections.length === 1 ? collections[0] : collections.find((index) => entries[index]?.sourceColl === presetColl);
  if (chosen === undefined) return rows;
  return rows.map((row, index) =>
    index === chosen ? { ...row, targetColl: presetColl } : { ...row, selected: false },
  );
}

/** "Apply to all": one target database for every row, or each row's own source database. */
export function applyTargetDb(
  rows: readonly RestoreRow[],
  entries: readonly DumpFileEntry[],
  db: string,
): RestoreRow[] {
  const target = db.trim();
  return rows.map((row, index) => ({ ...row, targetDb: target !== "" ? target : (entries[index]?.sourceDb ?? "") }));
}

/** The items of a restore in list order, targets trimmed; null when a selected row lacks a target. */
export function restoreItems(entries: readonly DumpFileEntry[], rows: readonly RestoreRow[]): RestoreItem[] | null {
  const items: RestoreItem[] = [];
  for (const [index, entry] of entries.entries()) {
    const row = rows[index];
    if (row === undefined || !row.selected) continue;
    const targetDb = row.targetDb.trim();
    const targetColl = row.targetColl.trim();
    if (targetDb === "" || targetColl === "") return null;
    items.push({ ...entry, targetDb, targetColl });
  }
  return items;
}

/** Items grouped by target database, in order of first appearance: one drop confirmation each. */
export function dropGroups(items: readonly RestoreItem[]): { db: string; items: RestoreItem[] }[] {
  const groups: { db: string; items: RestoreItem[] }[] = [];
  for (const item of items) {
    const group = groups.find((g) => g.db === item.targetDb);
    if (group === undefined) groups.push({ db: item.targetDb, items: [item] });
    else group.items.push(item);
  }
  return groups;
}

/** The folder to remember for a restore source: the folder itself, or the one holding a file. */
export function folderOf(path: string, isFolder: boolean): string {
  if (isFolder) return path;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}
