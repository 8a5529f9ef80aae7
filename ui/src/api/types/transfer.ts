/** Records of the transfer jobs (export, import, dump and restore), generated from the back end's rows. */
export type {
  DumpFileEntry,
  DumpRequest,
  DumpRestoreResult,
  DumpResult,
  ExportRequest,
  ExportResult,
  FenceWait,
  ImportPreview,
  ImportRequest,
  ImportResult,
  RestoreItem,
  RestoreRequest,
  UnfinishedWrite,
  Writer,
} from "../generated/records";

/** The reading options of an import as the page holds them, every one set; the request's are these. */
export interface ImportOptions {
  /** "csv", or "json" for an array or a stream of documents. */
  format: string;
  /** Column name to type name. */
  fieldTypes: Record<string, string>;
  ignoreEmpty: boolean;
  delimiter: string;
}
