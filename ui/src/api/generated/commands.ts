// Generated from surface.json by scripts/generate-api-types.js; do not edit.
// The commands whose rows name their argument record and reply type. Change the back end and run scripts/update-surface.

import type { Json } from "../types/json";
import type {
  ActiveConnection,
  Analysis,
  AnalyzeSchemaArgs,
  AnalyzeSlowOpArgs,
  CancelJobArgs,
  CaptureInfo,
  ClipboardWriteArgs,
  CollectionInfo,
  CollectionStats,
  CollectionTargetArgs,
  ConnIdArgs,
  ConnectArgs,
  ConnectResult,
  CountDocumentsArgs,
  CountResult,
  CreateCollectionArgs,
  CreateIndexArgs,
  CreateIndexManyArgs,
  DatabaseInfo,
  DatabaseStats,
  DatabaseTargetArgs,
  DeleteDocumentArgs,
  DeleteManyArgs,
  DialogArgs,
  DistinctValuesArgs,
  DocsResult,
  DropIndexArgs,
  DumpFileEntry,
  DumpRestoreResult,
  DumpResult,
  DumpStartArgs,
  ExplainAggregateArgs,
  ExplainFindArgs,
  ExportCollectionArgs,
  ExportResult,
  FindDocumentsArgs,
  ImportFileArgs,
  ImportPreview,
  ImportResult,
  IndexInfo,
  IndexTargetResult,
  InsertDocumentsArgs,
  ListDatabasesArgs,
  ListenArgs,
  NoArgs,
  OpenUrlArgs,
  PatternCaptureStartArgs,
  PatternCaptureStopArgs,
  PatternsReport,
  PreviewImportArgs,
  PreviewStagesArgs,
  RenameCollectionArgs,
  ReplaceDocumentArgs,
  RestoreInspectArgs,
  RestoreResult,
  RestoreStartArgs,
  RunAggregationArgs,
  RunCommandArgs,
  SaveConnectionArgs,
  SavedConnection,
  SavedIdArgs,
  SavedUri,
  SchemaSample,
  ServerInfo,
  SetIndexHiddenArgs,
  StagePreview,
  TestConnectionArgs,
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
  "analyze_slow_op": { args: AnalyzeSlowOpArgs; result: Analysis };
  "cancel_job": { args: CancelJobArgs; result: boolean };
  "collection_stats": { args: CollectionTargetArgs; result: CollectionStats };
  "connect": { args: ConnectArgs; result: ConnectResult };
  "connect_saved": { args: SavedIdArgs; result: ConnectResult };
  "count_documents": { args: CountDocumentsArgs; result: CountResult };
  "create_collection": { args: CreateCollectionArgs; result: null };
  "create_index": { args: CreateIndexArgs; result: string };
  "create_index_many": { args: CreateIndexManyArgs; result: IndexTargetResult[] };
  "database_stats": { args: DatabaseTargetArgs; result: DatabaseStats };
  "delete_document": { args: DeleteDocumentArgs; result: number };
  "delete_many": { args: DeleteManyArgs; result: number };
  "delete_saved_connection": { args: SavedIdArgs; result: null };
  "disconnect": { args: ConnIdArgs; result: null };
  "distinct_values": { args: DistinctValuesArgs; result: Json[] };
  "drop_collection": { args: CollectionTargetArgs; result: null };
  "drop_database": { args: DatabaseTargetArgs; result: null };
  "drop_index": { args: DropIndexArgs; result: null };
  "dump_start": { args: DumpStartArgs; result: DumpResult };
  "explain_aggregate": { args: ExplainAggregateArgs; result: Json };
  "explain_find": { args: ExplainFindArgs; result: Json };
  "export_collection": { args: ExportCollectionArgs; result: ExportResult };
  "find_documents": { args: FindDocumentsArgs; result: DocsResult };
  "get_saved_connection_uri": { args: SavedIdArgs; result: SavedUri };
  "import_file": { args: ImportFileArgs; result: ImportResult };
  "insert_documents": { args: InsertDocumentsArgs; result: Json[] };
  "list_active_connections": { args: NoArgs; result: ActiveConnection[] };
  "list_collections": { args: DatabaseTargetArgs; result: CollectionInfo[] };
  "list_databases": { args: ListDatabasesArgs; result: DatabaseInfo[] };
  "list_indexes": { args: CollectionTargetArgs; result: IndexInfo[] };
  "list_saved_connections": { args: NoArgs; result: SavedConnection[] };
  "pattern_capture_start": { args: PatternCaptureStartArgs; result: CaptureInfo };
  "pattern_capture_stop": { args: PatternCaptureStopArgs; result: null };
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:clipboard-manager|read_text": { args: NoArgs; result: string };
  "plugin:clipboard-manager|write_text": { args: ClipboardWriteArgs; result: null };
  "plugin:dialog|open": { args: DialogArgs; result: string | string[] | null };
  "plugin:dialog|save": { args: DialogArgs; result: string | null };
  "plugin:event|listen": { args: ListenArgs; result: number };
  "plugin:event|unlisten": { args: UnlistenArgs; result: null };
  "plugin:opener|open_url": { args: OpenUrlArgs; result: null };
  "preview_import_file": { args: PreviewImportArgs; result: ImportPreview };
  "preview_stages": { args: PreviewStagesArgs; result: StagePreview[] };
  "query_patterns": { args: NoArgs; result: PatternsReport };
  "query_patterns_clear": { args: NoArgs; result: null };
  "rename_collection": { args: RenameCollectionArgs; result: null };
  "replace_document": { args: ReplaceDocumentArgs; result: null };
  "restore_inspect": { args: RestoreInspectArgs; result: DumpFileEntry[] };
  "restore_start": { args: RestoreStartArgs; result: DumpRestoreResult };
  "run_aggregation": { args: RunAggregationArgs; result: DocsResult };
  "run_command": { args: RunCommandArgs; result: Json };
  "save_connection": { args: SaveConnectionArgs; result: SavedConnection };
  "set_index_hidden": { args: SetIndexHiddenArgs; result: null };
  "test_connection": { args: TestConnectionArgs; result: ServerInfo };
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
  "analyze_slow_op": ["connId", "ns", "command", "stats"],
  "cancel_job": ["jobId"],
  "collection_stats": ["connId", "db", "coll"],
  "connect": ["uri", "name", "savedId"],
  "connect_saved": ["id"],
  "count_documents": ["connId", "db", "coll", "filter", "maxTimeMs"],
  "create_collection": ["connId", "db", "coll", "options"],
  "create_index": ["connId", "db", "coll", "keys", "options"],
  "create_index_many": ["targets", "coll", "keys", "name"],
  "database_stats": ["connId", "db"],
  "delete_document": ["connId", "db", "coll", "id"],
  "delete_many": ["connId", "db", "coll", "filter"],
  "delete_saved_connection": ["id"],
  "disconnect": ["connId"],
  "distinct_values": ["connId", "db", "coll", "field", "filter"],
  "drop_collection": ["connId", "db", "coll"],
  "drop_database": ["connId", "db"],
  "drop_index": ["connId", "db", "coll", "name"],
  "dump_start": ["request"],
  "explain_aggregate": ["connId", "db", "coll", "pipeline", "verbosity"],
  "explain_find": ["connId", "db", "coll", "query", "verbosity"],
  "export_collection": ["request"],
  "find_documents": ["connId", "db", "coll", "query"],
  "get_saved_connection_uri": ["id"],
  "import_file": ["request"],
  "insert_documents": ["connId", "db", "coll", "documents"],
  "list_active_connections": [],
  "list_collections": ["connId", "db"],
  "list_databases": ["connId"],
  "list_indexes": ["connId", "db", "coll"],
  "list_saved_connections": [],
  "pattern_capture_start": ["connId", "seconds", "sampleRate"],
  "pattern_capture_stop": ["connId"],
  "plugin:app|version": [],
  "plugin:clipboard-manager|read_text": [],
  "plugin:clipboard-manager|write_text": ["label", "text"],
  "plugin:dialog|open": ["options"],
  "plugin:dialog|save": ["options"],
  "plugin:event|listen": ["event", "target", "handler"],
  "plugin:event|unlisten": ["event", "eventId"],
  "plugin:opener|open_url": ["url"],
  "preview_import_file": ["path", "options", "limit"],
  "preview_stages": ["connId", "db", "coll", "stages", "sampleSize", "maxTimeMs"],
  "query_patterns": [],
  "query_patterns_clear": [],
  "rename_collection": ["connId", "db", "from", "to"],
  "replace_document": ["connId", "db", "coll", "id", "document"],
  "restore_inspect": ["path"],
  "restore_start": ["request"],
  "run_aggregation": ["connId", "db", "coll", "pipeline", "options"],
  "run_command": ["connId", "db", "command"],
  "save_connection": ["input"],
  "set_index_hidden": ["connId", "db", "coll", "name", "hidden"],
  "test_connection": ["uri", "savedId"],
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
