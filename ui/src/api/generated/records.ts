// Generated from surface.json by scripts/generate-api-types.js; do not edit.
// The records the command rows name. Change the back end and run scripts/update-surface.

import type { Json } from "../types/json";

export interface AggregateOptions {
  maxTimeMs?: number | null;
  allowDiskUse?: boolean;
  previewLimit?: number | null;
}

export interface AnalyzeSchemaArgs {
  connId: string;
  db: string;
  coll: string;
  filter?: string | null;
  sampleSize?: number | null;
}

export interface CaptureRestored {
  connId: string;
  server: string;
  slowMs: number;
  sampleRate: number;
}

export interface ClipboardWriteArgs {
  label?: string | null;
  text: string;
}

export interface CollectionInfo {
  name: string;
  kind: "collection" | "view" | "timeseries";
  readOnly: boolean;
  options: Json;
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

export interface CollectionTargetArgs {
  connId: string;
  db: string;
  coll: string;
}

export interface CountDocumentsArgs {
  connId: string;
  db: string;
  coll: string;
  filter?: string | null;
  maxTimeMs?: number | null;
}

export interface CountResult {
  count: number;
  estimated: boolean;
}

export interface CreateCollectionArgs {
  connId: string;
  db: string;
  coll: string;
  options?: string | null;
}

export interface CreateIndexArgs {
  connId: string;
  db: string;
  coll: string;
  keys: string;
  options?: string | null;
}

export interface DatabaseInfo {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}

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

export interface DatabaseTargetArgs {
  connId: string;
  db: string;
}

export interface DeleteDocumentArgs {
  connId: string;
  db: string;
  coll: string;
  id: Json;
}

export interface DeleteManyArgs {
  connId: string;
  db: string;
  coll: string;
  filter: string;
}

export interface DialogArgs {
  options?: FileDialogOptions | null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DistinctValuesArgs {
  connId: string;
  db: string;
  coll: string;
  field: string;
  filter?: string | null;
}

export interface DocsResult {
  docs: Json[];
  elapsedMs: number;
}

export interface DropIndexArgs {
  connId: string;
  db: string;
  coll: string;
  name: string;
}

export interface ExplainAggregateArgs {
  connId: string;
  db: string;
  coll: string;
  pipeline: string;
  verbosity?: string | null;
}

export interface ExplainFindArgs {
  connId: string;
  db: string;
  coll: string;
  query: Json;
  verbosity?: string | null;
}

export interface FieldInfo {
  name: string;
  path: string;
  count: number;
  probability: number;
  types: TypeInfo[];
  children: FieldInfo[];
  arrayElements: FieldInfo | null;
}

export interface FileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export interface FindDocumentsArgs {
  connId: string;
  db: string;
  coll: string;
  query: Json;
}

export interface IndexInfo {
  name: string;
  keys: Json;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttlSeconds: number | null;
  partialFilter: Json | null;
  kind: string;
  size: number | null;
  ops: number | null;
  since: Json | null;
  raw: Json;
}

export interface InsertDocumentsArgs {
  connId: string;
  db: string;
  coll: string;
  documents: string;
}

export interface JobProgress {
  jobId: string;
  processed: number;
  total: number | null;
  failed: number;
}

export interface ListDatabasesArgs {
  connId: string;
}

export interface ListenArgs {
  event: string;
  target: Json;
  handler: number;
}

export type NoArgs = { [key: string]: never };

export interface OpenUrlArgs {
  url: string;
}

export interface PreviewStagesArgs {
  connId: string;
  db: string;
  coll: string;
  stages: (string | null)[];
  sampleSize?: number | null;
  maxTimeMs?: number | null;
}

export interface RenameCollectionArgs {
  connId: string;
  db: string;
  from: string;
  to: string;
}

export interface ReplaceDocumentArgs {
  connId: string;
  db: string;
  coll: string;
  id: Json;
  document: string;
}

export interface RestoreResult {
  connections: number;
  vault: VaultStatus;
}

export interface RunAggregationArgs {
  connId: string;
  db: string;
  coll: string;
  pipeline: string;
  options?: AggregateOptions | null;
}

export interface SchemaSample {
  sampleCount: number;
  fields: FieldInfo[];
  elapsedMs: number;
}

export interface SetIndexHiddenArgs {
  connId: string;
  db: string;
  coll: string;
  name: string;
  hidden: boolean;
}

export interface StagePreview {
  docs: Json[];
  error: Json | null;
  skipped: boolean;
  elapsedMs: number;
}

export interface TypeInfo {
  name: string;
  count: number;
  probability: number;
  samples: Json[];
  distinctCount: number;
  distinctOverflow: boolean;
  min: Json | null;
  max: Json | null;
  avgArrayLength: number | null;
  maxArrayLength: number | null;
}

export interface UnlistenArgs {
  event: string;
  eventId: number;
}

export interface UpdateManyArgs {
  connId: string;
  db: string;
  coll: string;
  filter: string;
  update: string;
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
}

export interface UpdateSummary {
  matched: number;
  modified: number;
}

export interface VaultBackupArgs {
  password: string;
  path: string;
}

export interface VaultChangePasswordArgs {
  current: string;
  new: string;
}

export interface VaultOpenArgs {
  password: string;
  remember: boolean;
}

export interface VaultPasswordArgs {
  password: string;
}

export interface VaultRestoreArgs {
  password: string;
  path: string;
  remember: boolean;
}

export interface VaultRevealArgs {
  id: string;
}

export interface VaultStatus {
  status: "missing" | "locked" | "unlocked";
  authorized: boolean;
  migrated: number;
}
