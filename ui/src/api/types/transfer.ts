/** Records of the transfer jobs: export to a file and import from one. */
import type { AppError } from "../errors";
import type { FindQuery } from "./data";
import type { JsonDocument } from "./json";

export type ExportFormat = "json" | "jsonl" | "csv";

export interface ExportRequest {
  connId: string;
  db: string;
  coll: string;
  path: string;
  format: ExportFormat;
  jobId: string;
  /** "canonical" or "relaxed". */
  ejson: string;
  /** The documents are this pipeline's result. */
  pipeline?: string;
  /** The CSV columns, as dotted paths. */
  fields?: string[];
  /** The documents are this query's result, its skip and limit honoured. */
  query?: FindQuery;
}

export interface ExportResult {
  count: number;
  path: string;
  /** CSV without chosen fields: columns first seen after the sampled documents, not in the file. */
  droppedColumns: string[];
}

export interface ImportOptions {
  /** "csv", or "json" for an array or a stream of documents. */
  format: string;
  /** Column name to type name. */
  fieldTypes: Record<string, string>;
  ignoreEmpty: boolean;
  delimiter: string;
}

export interface ImportRequest extends ImportOptions {
  connId: string;
  db: string;
  coll: string;
  path: string;
  jobId: string;
  stopOnError: boolean;
  dropFirst: boolean;
}

export interface ImportPreview {
  headers: string[];
  docs: JsonDocument[];
  errors: AppError[];
}

export interface ImportResult {
  inserted: number;
  failed: number;
  errors: AppError[];
  cancelled: boolean;
  /** The 1-based line where reading stopped before the end of the file; null when the whole file was read. */
  stoppedAtLine: number | null;
}

/** A dump of one database, or of one collection of it (with an optional filter). */
export interface DumpRequest {
  connId: string;
  db: string;
  coll?: string;
  /** Shell-syntax filter text; used only with `coll`. */
  filter?: string;
  outDir: string;
  gzip: boolean;
  jobId: string;
}

export interface DumpedCollection {
  name: string;
  /** "collection" or "view". */
  kind: string;
  count: number;
  bytes: number;
}

export interface DumpResult {
  /** The database folder the dump wrote. */
  path: string;
  collections: DumpedCollection[];
  totalDocs: number;
}

/** One restorable collection found in a dump folder or file. */
export interface DumpFileEntry {
  sourceDb: string;
  sourceColl: string;
  /** The data file, or null when the dump holds only metadata. */
  file: string | null;
  metadataFile: string | null;
  size: number;
  gzip: boolean;
  hasMetadata: boolean;
  isView: boolean;
  /** A time-series bucket collection. */
  buckets: boolean;
  /**
   * Why the entry cannot be restored as it is (an error key), or null: "tools.incompleteEntry" (no documents
   * file; a restore never drops its target), "tools.sameName" (one of two entries whose files name the same
   * collection; restored only when picked), "tools.badName" and "tools.outsideFolder" (skipped files).
   */
  problem: string | null;
  /** The folder holds a dump that did not finish. */
  unfinished: boolean;
}

export interface RestoreItem extends DumpFileEntry {
  targetDb: string;
  targetColl: string;
}

export interface RestoreRequest {
  connId: string;
  items: RestoreItem[];
  dropFirst: boolean;
  restoreIndexes: boolean;
  jobId: string;
}

export interface RestoredItem {
  targetDb: string;
  targetColl: string;
  inserted: number;
  failed: number;
  indexes: number;
  isView: boolean;
}

export interface DumpRestoreResult {
  collections: RestoredItem[];
  inserted: number;
  failed: number;
  errors: AppError[];
  /** True when the job was cancelled; what was restored before stays. */
  cancelled: boolean;
}
