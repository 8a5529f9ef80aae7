/**
 * Records of the data commands: databases, collections, documents, indexes,
 * aggregation and schema. Filters, documents, pipelines and options travel as
 * shell-syntax text; documents come back as relaxed Extended JSON.
 */
import type { AppError } from "../errors";
import type { ExtendedJson, Json, JsonDocument } from "./json";

/** The query of a find; texts are shell syntax, every field is optional. */
export interface FindQuery {
  filter?: string;
  projection?: string;
  sort?: string;
  collation?: string;
  /** A key document when it begins with "{", else an index name. */
  hint?: string;
  skip?: number;
  /** Absent or not above 0 means 20. */
  limit?: number;
  /** Absent or 0 means 60 000. */
  maxTimeMs?: number;
}

export interface DocsResult {
  docs: JsonDocument[];
  /** Milliseconds, with a fraction. */
  elapsedMs: number;
}

export interface CountResult {
  count: number;
  /** True when the count comes from the collection's metadata (no filter). */
  estimated: boolean;
}

export interface DatabaseInfo {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}

export type CollectionKind = "collection" | "view" | "timeseries";

export interface CollectionInfo {
  name: string;
  kind: CollectionKind;
  readOnly: boolean;
  /** Creation options, such as viewOn and pipeline of a view. */
  options: JsonDocument;
}

/** Database statistics; a figure the server leaves out is null. */
export interface DatabaseStats {
  collections: number | null;
  views: number | null;
  objects: number | null;
  dataSize: number | null;
  storageSize: number | null;
  indexes: number | null;
  indexSize: number | null;
  fsUsedSize: number | null;
}

export interface CollectionStats {
  count: number | null;
  size: number | null;
  avgObjSize: number | null;
  storageSize: number | null;
  totalIndexSize: number | null;
  nIndexes: number | null;
  capped: boolean;
}

export interface UpdateSummary {
  matched: number;
  modified: number;
}

export interface IndexInfo {
  name: string;
  /** The key document. */
  keys: JsonDocument;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttlSeconds: number | null;
  partialFilter: JsonDocument | null;
  /** "regular", "wildcard", or a key type such as "text", "2dsphere", "2d", "hashed". */
  kind: string;
  /** Bytes; null when the statistics could not be read. */
  size: number | null;
  ops: number | null;
  /** A date in relaxed Extended JSON. */
  since: ExtendedJson | null;
  /** The whole index specification. */
  raw: JsonDocument;
}

export interface AggregateOptions {
  maxTimeMs?: number | null;
  allowDiskUse?: boolean | null;
  /** When given, a final $out or $merge is removed and a $limit of this size appended. */
  previewLimit?: number | null;
}

export interface StagePreview {
  docs: JsonDocument[];
  error: AppError | null;
  skipped: boolean;
  elapsedMs: number;
}

export interface TypeInfo {
  name: string;
  count: number;
  probability: number;
  samples: ExtendedJson[];
  distinctCount: number;
  distinctOverflow: boolean;
  min: ExtendedJson | null;
  max: ExtendedJson | null;
  avgArrayLength: number | null;
  maxArrayLength: number | null;
}

export interface FieldInfo {
  name: string;
  /** Dotted from the top level. */
  path: string;
  count: number;
  probability: number;
  types: TypeInfo[];
  children: FieldInfo[];
  /** What the elements of the field's arrays hold; null when it never held an array. */
  arrayElements: FieldInfo | null;
}

export interface SchemaSample {
  sampleCount: number;
  fields: FieldInfo[];
  elapsedMs: number;
}

/** The explain output or a command reply, as the server wrote it. */
export type ServerReply = { [key: string]: Json };
