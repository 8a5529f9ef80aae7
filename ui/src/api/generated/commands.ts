// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The commands whose rows name their argument record and reply type.

import type { Json } from "../types/json";
import type {
  ActiveConnection,
  Analysis,
  AnalyzeSchemaArgs,
  AnalyzeSlowOpArgs,
  ApproveArgs,
  AskInPage,
  CancelJobArgs,
  CaptureInfo,
  CaptureLeftDismissArgs,
  CaptureLeftPutBackArgs,
  ChatHead,
  ChatIdArgs,
  ClipboardWriteArgs,
  CollectionInfo,
  CollectionStats,
  CollectionTargetArgs,
  ConnArgs,
  ConnectArgs,
  ConnectResult,
  ConnIdArgs,
  Conversation,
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
  FenceWaitCancelArgs,
  FindDocumentsArgs,
  ImportFileArgs,
  ImportPreview,
  ImportResult,
  IndexInfo,
  IndexTargetResult,
  InsertDocumentsArgs,
  KillOpArgs,
  LeftCapture,
  ListDatabasesArgs,
  ListenArgs,
  MongoshPath,
  NoArgs,
  OpenUrlArgs,
  OverviewArgs,
  PatternCaptureStartArgs,
  PatternCaptureStopArgs,
  PatternsReport,
  PerfSnapshot,
  PerfStartArgs,
  PipelineStagesArgs,
  PreviewImportArgs,
  PreviewStagesArgs,
  RenameCollectionArgs,
  ReplaceDocumentArgs,
  ReplStatus,
  RestoreInspectArgs,
  RestoreResult,
  RestoreStartArgs,
  RunAggregationArgs,
  RunCommandArgs,
  SaveConnectionArgs,
  SavedConnection,
  SavedIdArgs,
  SavedUri,
  SaveSettingsArgs,
  SchemaSample,
  SendArgs,
  ServerInfo,
  ServerOverview,
  SetIndexHiddenArgs,
  SetKeyArgs,
  SettingsView,
  SetViewArgs,
  ShellCloseArgs,
  ShellDownloadArgs,
  ShellFindArgs,
  ShellOpenArgs,
  ShellResizeArgs,
  ShellWriteArgs,
  SlowMsArgs,
  StagePreview,
  StopArgs,
  TestArgs,
  TestConnectionArgs,
  UnfinishedWrite,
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
  "ai_approve": { args: ApproveArgs; result: null };
  "ai_chat": { args: ChatIdArgs; result: Conversation };
  "ai_chats": { args: NoArgs; result: ChatHead[] };
  "ai_delete_chat": { args: ChatIdArgs; result: null };
  "ai_regenerate_mcp_token": { args: NoArgs; result: SettingsView };
  "ai_save_settings": { args: SaveSettingsArgs; result: SettingsView };
  "ai_send": { args: SendArgs; result: string };
  "ai_set_key": { args: SetKeyArgs; result: SettingsView };
  "ai_set_view": { args: SetViewArgs; result: null };
  "ai_settings": { args: NoArgs; result: SettingsView };
  "ai_stop": { args: StopArgs; result: null };
  "ai_test": { args: TestArgs; result: string };
  "analyze_schema": { args: AnalyzeSchemaArgs; result: SchemaSample };
  "analyze_slow_op": { args: AnalyzeSlowOpArgs; result: Analysis };
  "cancel_job": { args: CancelJobArgs; result: boolean };
  "capture_left_dismiss": { args: CaptureLeftDismissArgs; result: null };
  "capture_left_list": { args: NoArgs; result: LeftCapture[] };
  "capture_left_put_back": { args: CaptureLeftPutBackArgs; result: null };
  "cluster_overview": { args: OverviewArgs; result: ServerOverview };
  "cluster_repl_status": { args: ConnArgs; result: ReplStatus };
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
  "explain_aggregate": { args: ExplainAggregateArgs; result: Record<string, Json> };
  "explain_find": { args: ExplainFindArgs; result: Record<string, Json> };
  "export_collection": { args: ExportCollectionArgs; result: ExportResult };
  "fence_wait_cancel": { args: FenceWaitCancelArgs; result: boolean };
  "fence_wait_go_ahead": { args: FenceWaitCancelArgs; result: boolean };
  "find_documents": { args: FindDocumentsArgs; result: DocsResult };
  "get_saved_connection_uri": { args: SavedIdArgs; result: SavedUri };
  "import_file": { args: ImportFileArgs; result: ImportResult };
  "insert_documents": { args: InsertDocumentsArgs; result: Json[] };
  "kill_op": { args: KillOpArgs; result: null };
  "list_active_connections": { args: NoArgs; result: ActiveConnection[] };
  "list_collections": { args: DatabaseTargetArgs; result: CollectionInfo[] };
  "list_databases": { args: ListDatabasesArgs; result: DatabaseInfo[] };
  "list_indexes": { args: CollectionTargetArgs; result: IndexInfo[] };
  "list_saved_connections": { args: NoArgs; result: SavedConnection[] };
  "parse_pipeline_stages": { args: PipelineStagesArgs; result: Record<string, Json>[] };
  "pattern_capture_start": { args: PatternCaptureStartArgs; result: CaptureInfo };
  "pattern_capture_stop": { args: PatternCaptureStopArgs; result: null };
  "perf_start": { args: PerfStartArgs; result: PerfSnapshot };
  "perf_stop": { args: ConnArgs; result: null };
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:clipboard-manager|read_text": { args: NoArgs; result: string };
  "plugin:clipboard-manager|write_text": { args: ClipboardWriteArgs; result: null };
  "plugin:dialog|open": { args: DialogArgs; result: string | string[] | null | AskInPage };
  "plugin:dialog|save": { args: DialogArgs; result: string | null | AskInPage };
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
  "run_command": { args: RunCommandArgs; result: Record<string, Json> };
  "save_connection": { args: SaveConnectionArgs; result: SavedConnection };
  "set_index_hidden": { args: SetIndexHiddenArgs; result: null };
  "set_slow_ms": { args: SlowMsArgs; result: number | null };
  "shell_close": { args: ShellCloseArgs; result: null };
  "shell_download_mongosh": { args: ShellDownloadArgs; result: MongoshPath };
  "shell_find_mongosh": { args: ShellFindArgs; result: MongoshPath | null };
  "shell_open": { args: ShellOpenArgs; result: string };
  "shell_resize": { args: ShellResizeArgs; result: null };
  "shell_write": { args: ShellWriteArgs; result: null };
  "test_connection": { args: TestConnectionArgs; result: ServerInfo };
  "unfinished_writes_dismiss": { args: NoArgs; result: null };
  "unfinished_writes_list": { args: NoArgs; result: UnfinishedWrite[] };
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
  "ai_approve": ["requestId", "approved"],
  "ai_chat": ["id"],
  "ai_chats": [],
  "ai_delete_chat": ["id"],
  "ai_regenerate_mcp_token": [],
  "ai_save_settings": ["settings"],
  "ai_send": ["chatId", "text", "lang", "onEvent"],
  "ai_set_key": ["provider", "key"],
  "ai_set_view": ["view", "used"],
  "ai_settings": [],
  "ai_stop": ["chatId"],
  "ai_test": ["settings", "apiKey"],
  "analyze_schema": ["connId", "db", "coll", "filter", "sampleSize"],
  "analyze_slow_op": ["connId", "ns", "command", "stats"],
  "cancel_job": ["jobId"],
  "capture_left_dismiss": ["id"],
  "capture_left_list": [],
  "capture_left_put_back": ["id", "connId"],
  "cluster_overview": ["connId", "includeDatabases"],
  "cluster_repl_status": ["connId"],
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
  "fence_wait_cancel": ["waitId"],
  "fence_wait_go_ahead": ["waitId"],
  "find_documents": ["connId", "db", "coll", "query"],
  "get_saved_connection_uri": ["id"],
  "import_file": ["request"],
  "insert_documents": ["connId", "db", "coll", "documents"],
  "kill_op": ["connId", "opid"],
  "list_active_connections": [],
  "list_collections": ["connId", "db"],
  "list_databases": ["connId"],
  "list_indexes": ["connId", "db", "coll"],
  "list_saved_connections": [],
  "parse_pipeline_stages": ["pipeline"],
  "pattern_capture_start": ["connId", "seconds", "sampleRate"],
  "pattern_capture_stop": ["connId"],
  "perf_start": ["connId", "intervalMs", "includeIdle"],
  "perf_stop": ["connId"],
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
  "set_slow_ms": ["connId", "slowMs"],
  "shell_close": ["id"],
  "shell_download_mongosh": ["jobId"],
  "shell_find_mongosh": ["customPath"],
  "shell_open": ["connId", "db", "cols", "rows", "onEvent"],
  "shell_resize": ["id", "cols", "rows"],
  "shell_write": ["id", "data"],
  "test_connection": ["uri", "savedId"],
  "unfinished_writes_dismiss": [],
  "unfinished_writes_list": [],
  "update_check": [],
  "update_many": ["connId", "db", "coll", "filter", "update", "jobId"],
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
