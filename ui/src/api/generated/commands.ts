// Generated from surface.json by scripts/generate-api-types.js; do not edit.
// The commands whose rows name their argument record and reply type. Change the back end and run scripts/update-surface.

import type { Json } from "../types/json";
import type {
  AnalyzeSchemaArgs,
  ClipboardWriteArgs,
  CollectionInfo,
  CollectionStats,
  CollectionTargetArgs,
  CountDocumentsArgs,
  CountResult,
  CreateCollectionArgs,
  CreateIndexArgs,
  DatabaseInfo,
  DatabaseStats,
  DatabaseTargetArgs,
  DeleteDocumentArgs,
  DeleteManyArgs,
  DialogArgs,
  DistinctValuesArgs,
  DocsResult,
  DropIndexArgs,
  ExplainAggregateArgs,
  ExplainFindArgs,
  FindDocumentsArgs,
  IndexInfo,
  InsertDocumentsArgs,
  ListDatabasesArgs,
  ListenArgs,
  NoArgs,
  OpenUrlArgs,
  PreviewStagesArgs,
  RenameCollectionArgs,
  ReplaceDocumentArgs,
  RestoreResult,
  RunAggregationArgs,
  SchemaSample,
  SetIndexHiddenArgs,
  StagePreview,
  UnlistenArgs,
  UpdateManyArgs,
  UpdateStatus,
  UpdateSummary,
  VaultBackupArgs,
  VaultChangePasswordArgs,
  VaultOpenArgs,
  VaultPasswordArgs,
  VaultRestoreArgs,
  VaultRevealArgs,
  VaultStatus,
} from "./records";

/** The arguments and result of each such command. */
export interface GeneratedCommandMap {
  "analyze_schema": { args: AnalyzeSchemaArgs; result: SchemaSample };
  "collection_stats": { args: CollectionTargetArgs; result: CollectionStats };
  "count_documents": { args: CountDocumentsArgs; result: CountResult };
  "create_collection": { args: CreateCollectionArgs; result: null };
  "create_index": { args: CreateIndexArgs; result: string };
  "database_stats": { args: DatabaseTargetArgs; result: DatabaseStats };
  "delete_document": { args: DeleteDocumentArgs; result: number };
  "delete_many": { args: DeleteManyArgs; result: number };
  "distinct_values": { args: DistinctValuesArgs; result: Json[] };
  "drop_collection": { args: CollectionTargetArgs; result: null };
  "drop_database": { args: DatabaseTargetArgs; result: null };
  "drop_index": { args: DropIndexArgs; result: null };
  "explain_aggregate": { args: ExplainAggregateArgs; result: Json };
  "explain_find": { args: ExplainFindArgs; result: Json };
  "find_documents": { args: FindDocumentsArgs; result: DocsResult };
  "insert_documents": { args: InsertDocumentsArgs; result: Json[] };
  "list_collections": { args: DatabaseTargetArgs; result: CollectionInfo[] };
  "list_databases": { args: ListDatabasesArgs; result: DatabaseInfo[] };
  "list_indexes": { args: CollectionTargetArgs; result: IndexInfo[] };
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:clipboard-manager|read_text": { args: NoArgs; result: string };
  "plugin:clipboard-manager|write_text": { args: ClipboardWriteArgs; result: null };
  "plugin:dialog|open": { args: DialogArgs; result: string | string[] | null };
  "plugin:dialog|save": { args: DialogArgs; result: string | null };
  "plugin:event|listen": { args: ListenArgs; result: number };
  "plugin:event|unlisten": { args: UnlistenArgs; result: null };
  "plugin:opener|open_url": { args: OpenUrlArgs; result: null };
  "preview_stages": { args: PreviewStagesArgs; result: StagePreview[] };
  "rename_collection": { args: RenameCollectionArgs; result: null };
  "replace_document": { args: ReplaceDocumentArgs; result: null };
  "run_aggregation": { args: RunAggregationArgs; result: DocsResult };
  "set_index_hidden": { args: SetIndexHiddenArgs; result: null };
  "update_check": { args: NoArgs; result: UpdateStatus };
  "update_many": { args: UpdateManyArgs; result: UpdateSummary };
  "vault_authorize": { args: VaultPasswordArgs; result: VaultStatus };
  "vault_backup": { args: VaultBackupArgs; result: number };
  "vault_change_password": { args: VaultChangePasswordArgs; result: VaultStatus };
  "vault_create": { args: VaultOpenArgs; result: VaultStatus };
  "vault_lock": { args: NoArgs; result: VaultStatus };
  "vault_restore": { args: VaultRestoreArgs; result: RestoreResult };
  "vault_reveal_connection": { args: VaultRevealArgs; result: string | null };
  "vault_status": { args: NoArgs; result: VaultStatus };
  "vault_unlock": { args: VaultOpenArgs; result: VaultStatus };
}

/** Their argument names as data, in the rows' order. */
export const generatedCommandArgs = {
  "analyze_schema": ["connId", "db", "coll", "filter", "sampleSize"],
  "collection_stats": ["connId", "db", "coll"],
  "count_documents": ["connId", "db", "coll", "filter", "maxTimeMs"],
  "create_collection": ["connId", "db", "coll", "options"],
  "create_index": ["connId", "db", "coll", "keys", "options"],
  "database_stats": ["connId", "db"],
  "delete_document": ["connId", "db", "coll", "id"],
  "delete_many": ["connId", "db", "coll", "filter"],
  "distinct_values": ["connId", "db", "coll", "field", "filter"],
  "drop_collection": ["connId", "db", "coll"],
  "drop_database": ["connId", "db"],
  "drop_index": ["connId", "db", "coll", "name"],
  "explain_aggregate": ["connId", "db", "coll", "pipeline", "verbosity"],
  "explain_find": ["connId", "db", "coll", "query", "verbosity"],
  "find_documents": ["connId", "db", "coll", "query"],
  "insert_documents": ["connId", "db", "coll", "documents"],
  "list_collections": ["connId", "db"],
  "list_databases": ["connId"],
  "list_indexes": ["connId", "db", "coll"],
  "plugin:app|version": [],
  "plugin:clipboard-manager|read_text": [],
  "plugin:clipboard-manager|write_text": ["label", "text"],
  "plugin:dialog|open": ["options"],
  "plugin:dialog|save": ["options"],
  "plugin:event|listen": ["event", "target", "handler"],
  "plugin:event|unlisten": ["event", "eventId"],
  "plugin:opener|open_url": ["url"],
  "preview_stages": ["connId", "db", "coll", "stages", "sampleSize", "maxTimeMs"],
  "rename_collection": ["connId", "db", "from", "to"],
  "replace_document": ["connId", "db", "coll", "id", "document"],
  "run_aggregation": ["connId", "db", "coll", "pipeline", "options"],
  "set_index_hidden": ["connId", "db", "coll", "name", "hidden"],
  "update_check": [],
  "update_many": ["connId", "db", "coll", "filter", "update"],
  "vault_authorize": ["password"],
  "vault_backup": ["password", "path"],
  "vault_change_password": ["current", "new"],
  "vault_create": ["password", "remember"],
  "vault_lock": [],
  "vault_restore": ["password", "path", "remember"],
  "vault_reveal_connection": ["id"],
  "vault_status": [],
  "vault_unlock": ["password", "remember"],
} as const;
