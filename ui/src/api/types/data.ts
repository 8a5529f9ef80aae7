/**
 * Records of the data commands: databases, collections, documents, indexes,
 * aggregation and schema, generated from the back end's rows. Filters,
 * documents, pipelines and options travel as shell-syntax text; documents
 * come back as relaxed Extended JSON.
 */
import type { CollectionInfo } from "../generated/records";
import type { Json } from "./json";

export type {
  AggregateOptions,
  CollectionInfo,
  CollectionStats,
  CountResult,
  DatabaseInfo,
  DatabaseStats,
  DocsResult,
  FieldInfo,
  IndexInfo,
  SchemaSample,
  StagePreview,
  TypeInfo,
  UpdateSummary,
} from "../generated/records";

/** What a collection is: "collection", "view" or "timeseries". */
export type CollectionKind = CollectionInfo["kind"];

/** The explain output or a command reply, as the server wrote it. */
export type ServerReply = { [key: string]: Json };

/**
 * The query of a find as the page builds it: texts are shell syntax, every
 * field is optional. The back end also takes null for any of them
 * (generated FindQuery); the page never sends one.
 */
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
