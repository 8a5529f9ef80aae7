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
}
