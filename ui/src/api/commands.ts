/**
 * Every command of the back end, with its argument and result types: the one
 * typed map of names. Every call goes through `invoke`, so a misspelt name or
 * a wrong argument fails the type check. `commandArgs` repeats the argument
 * names as data; the surface test holds both against surface.json, the list
 * the back end declares.
 *
 * A new command is written on the back end as a row naming its argument
 * record and reply type; scripts/update-surface then writes surface.json and
 * the generated types, and nothing here changes. A row still in the older
 * form has its row here and one in `commandArgs` (the compiler asks for it),
 * its record types under types/.
 */
import type { Channel } from "./channel";
import { generatedCommandArgs, type GeneratedCommandMap } from "./generated/commands";
import type { NoArgs } from "./generated/records";
import type { ChatEvent, ChatHead, Conversation, ProviderId, SettingsInput, SettingsView } from "./types/ai";
import type {
  Analysis,
  CaptureInfo,
  IndexTarget,
  IndexTargetResult,
  LoggedStats,
  PatternsReport,
} from "./types/analysis";
import type {
  ActiveConnection,
  ConnectResult,
  SaveConnectionInput,
  SavedConnection,
  SavedUri,
  ServerInfo,
} from "./types/connections";
import type {
  AggregateOptions,
  CollectionInfo,
  CollectionStats,
  CountResult,
  DatabaseInfo,
  DatabaseStats,
  DocsResult,
  FindQuery,
  IndexInfo,
  SchemaSample,
  ServerReply,
  StagePreview,
  UpdateSummary,
} from "./types/data";
import type { ExtendedJson, Json, JsonDocument } from "./types/json";
import type { PerfSnapshot, ReplStatus, ServerOverview } from "./types/monitor";
import type { FileDialogOptions } from "./types/platform";
import type { MongoshPath, ShellEvent } from "./types/shell";
import type {
  DumpFileEntry,
  DumpRequest,
  DumpRestoreResult,
  DumpResult,
  ExportRequest,
  ExportResult,
  ImportOptions,
  ImportPreview,
  ImportRequest,
  ImportResult,
  RestoreRequest,
} from "./types/transfer";

/** The three arguments that name a collection. */
export interface Target {
  connId: string;
  db: string;
  coll: string;
}

/**
 * The commands of rows that name their argument record and reply type come
 * generated (generated/commands.ts); the others are typed here by hand.
 */
export interface CommandMap extends GeneratedCommandMap {
  // The file dialogs take missing or null options as none; the page always
  // passes them, and its tests read them.
  "plugin:dialog|open": { args: { options: Readonly<FileDialogOptions> }; result: string | string[] | null };
  "plugin:dialog|save": { args: { options: Readonly<FileDialogOptions> }; result: string | null };

  // Saved connections.
  "list_saved_connections": { args: NoArgs; result: SavedConnection[] };
  "get_saved_connection_uri": { args: { id: string }; result: SavedUri };
  "save_connection": { args: { input: SaveConnectionInput }; result: SavedConnection };
  "delete_saved_connection": { args: { id: string }; result: null };

  // Open connections.
  "test_connection": { args: { uri: string; savedId?: string }; result: ServerInfo };
  "connect": { args: { uri: string; name?: string; savedId?: string }; result: ConnectResult };
  "connect_saved": { args: { id: string }; result: ConnectResult };
  "disconnect": { args: { connId: string }; result: null };
  "list_active_connections": { args: NoArgs; result: ActiveConnection[] };
  /** Runs one database command (shell-syntax object text) and answers the server's reply. */
  "run_command": { args: { connId: string; db: string; command: string }; result: ServerReply };

  // Query syntax.
  /** Stage documents as relaxed Extended JSON; blank text gives no stages. */
  "parse_pipeline_stages": { args: { pipeline: string }; result: JsonDocument[] };

  // Databases and collections.
  "list_databases": { args: { connId: string }; result: DatabaseInfo[] };
  "list_collections": { args: { connId: string; db: string }; result: CollectionInfo[] };
  "database_stats": { args: { connId: string; db: string }; result: DatabaseStats };
  "collection_stats": { args: Target; result: CollectionStats };
  "create_collection": { args: Target & { options?: string }; result: null };
  "rename_collection": { args: { connId: string; db: string; from: string; to: string }; result: null };
  "drop_collection": { args: Target; result: null };
  "drop_database": { args: { connId: string; db: string }; result: null };

  // Documents.
  "find_documents": { args: Target & { query: FindQuery }; result: DocsResult };
  "count_documents": { args: Target & { filter?: string; maxTimeMs?: number }; result: CountResult };
  /** Answers the inserted documents' ids in input order (canonical Extended JSON). */
  "insert_documents": { args: Target & { documents: string }; result: ExtendedJson[] };
  "replace_document": { args: Target & { id: ExtendedJson; document: string }; result: null };
  /** Answers the number of deleted documents (0 or 1). */
  "delete_document": { args: Target & { id: ExtendedJson }; result: number };
  /** Answers the number of deleted documents. */
  "delete_many": { args: Target & { filter: string }; result: number };
  "update_many": { args: Target & { filter: string; update: string }; result: UpdateSummary };
  /** The distinct values of a field (relaxed Extended JSON), at most a bounded number. */
  "distinct_values": { args: Target & { field: string; filter?: string }; result: ExtendedJson[] };

  // Indexes.
  "list_indexes": { args: Target; result: IndexInfo[] };
  /** Answers the name of the new index. */
  "create_index": { args: Target & { keys: string; options?: string }; result: string };
  "drop_index": { args: Target & { name: string }; result: null };
  "set_index_hidden": { args: Target & { name: string; hidden: boolean }; result: null };

  // Aggregation, explain and schema.
  "run_aggregation": { args: Target & { pipeline: string; options?: AggregateOptions }; result: DocsResult };
  "preview_stages": {
    args: Target & { stages: (string | null)[]; sampleSize?: number; maxTimeMs?: number };
    result: StagePreview[];
  };
  "explain_find": { args: Target & { query: FindQuery; verbosity?: string }; result: ServerReply };
  "explain_aggregate": { args: Target & { pipeline: string; verbosity?: string }; result: ServerReply };
  "analyze_schema": { args: Target & { filter?: string; sampleSize?: number }; result: SchemaSample };

  // Server monitoring.
  /** Starts (or joins) the connection's monitor; its samples then arrive as "perf-tick" events. */
  "perf_start": { args: { connId: string; intervalMs?: number; includeIdle?: boolean }; result: PerfSnapshot };
  "perf_stop": { args: { connId: string }; result: null };
  "kill_op": { args: { connId: string; opid: Json }; result: null };
  /** Answers the threshold that was in force before. */
  "set_slow_ms": { args: { connId: string; slowMs: number }; result: number };
  "cluster_overview": { args: { connId: string; includeDatabases?: boolean }; result: ServerOverview };
  "cluster_repl_status": { args: { connId: string }; result: ReplStatus };

  // Query analysis and query patterns.
  /** Explains a logged command (without running it) and judges its plan and indexes. */
  "analyze_slow_op": { args: { connId: string; ns: string; command: Json; stats: LoggedStats }; result: Analysis };
  /** One result per target, in the given order. */
  "create_index_many": {
    args: { targets: IndexTarget[]; coll: string; keys: string; name: string };
    result: IndexTargetResult[];
  };
  "pattern_capture_start": { args: { connId: string; seconds: number; sampleRate: number }; result: CaptureInfo };
  "pattern_capture_stop": { args: { connId: string }; result: null };
  "query_patterns": { args: NoArgs; result: PatternsReport };
  "query_patterns_clear": { args: NoArgs; result: null };

  // Transfer jobs: each reports "job-progress" under the job id the interface chose.
  "export_collection": { args: { request: ExportRequest }; result: ExportResult };
  "preview_import_file": { args: { path: string; options: ImportOptions; limit?: number }; result: ImportPreview };
  "import_file": { args: { request: ImportRequest }; result: ImportResult };
  /** Answers true when such a job was running. */
  "cancel_job": { args: { jobId: string }; result: boolean };
  "dump_start": { args: { request: DumpRequest }; result: DumpResult };
  /** The restorable collections of a dump root, a database folder or one file. */
  "restore_inspect": { args: { path: string }; result: DumpFileEntry[] };
  "restore_start": { args: { request: RestoreRequest }; result: DumpRestoreResult };

  // The integrated shell.
  /** With a path: validates and remembers it; with null: searches, answering null when none is found. */
  "shell_find_mongosh": { args: { customPath: string | null }; result: MongoshPath | null };
  "shell_download_mongosh": { args: { jobId: string }; result: MongoshPath };
  /** Answers the session id; output and the end arrive on `onEvent`. */
  "shell_open": {
    args: { connId: string; db: string | null; cols: number; rows: number; onEvent: Channel<ShellEvent> };
    result: string;
  };
  "shell_write": { args: { id: string; data: string }; result: null };
  "shell_resize": { args: { id: string; cols: number; rows: number }; result: null };
  "shell_close": { args: { id: string }; result: null };

  // The AI copilot.
  "ai_settings": { args: NoArgs; result: SettingsView };
  "ai_save_settings": { args: { settings: SettingsInput }; result: SettingsView };
  /** A blank or null key removes the provider's stored key. */
  "ai_set_key": { args: { provider: ProviderId; key: string | null }; result: SettingsView };
  "ai_regenerate_mcp_token": { args: NoArgs; result: SettingsView };
  /** One request to the provider; answers the model's reply text. Nothing is stored. */
  "ai_test": { args: { settings: SettingsInput; apiKey?: string }; result: string };
  /** Replaces what the back end knows of this page's screen; `used`: the user acted on the page. */
  "ai_set_view": { args: { view: unknown; used?: boolean }; result: null };
  "ai_chats": { args: NoArgs; result: ChatHead[] };
  "ai_chat": { args: { id: string }; result: Conversation };
  "ai_delete_chat": { args: { id: string }; result: null };
  "ai_approve": { args: { requestId: string; approved: boolean }; result: null };
  /** Answers the chat's id; the turn streams on `onEvent`. */
  "ai_send": {
    args: { chatId: string | null; text: string; lang: string; onEvent: Channel<ChatEvent> };
    result: string;
  };
  "ai_stop": { args: { chatId: string }; result: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

/** Arguments may be left out only for commands that take none. */
export type ArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The argument names of a command's type (none for a command without arguments). */
type ArgName<K extends CommandName> = string extends keyof CommandArgs<K> ? never : keyof CommandArgs<K> & string;

/**
 * The argument names of every command, as data. The compiler holds this table
 * to the map above: every command has a row, and a row lists exactly the
 * names of its argument type.
 */
export const commandArgs = {
  ...generatedCommandArgs,
  list_saved_connections: [],
  get_saved_connection_uri: ["id"],
  save_connection: ["input"],
  delete_saved_connection: ["id"],
  test_connection: ["uri", "savedId"],
  connect: ["uri", "name", "savedId"],
  connect_saved: ["id"],
  disconnect: ["connId"],
  list_active_connections: [],
  run_command: ["connId", "db", "command"],
  parse_pipeline_stages: ["pipeline"],
  list_databases: ["connId"],
  list_collections: ["connId", "db"],
  database_stats: ["connId", "db"],
  collection_stats: ["connId", "db", "coll"],
  create_collection: ["connId", "db", "coll", "options"],
  rename_collection: ["connId", "db", "from", "to"],
  drop_collection: ["connId", "db", "coll"],
  drop_database: ["connId", "db"],
  find_documents: ["connId", "db", "coll", "query"],
  count_documents: ["connId", "db", "coll", "filter", "maxTimeMs"],
  insert_documents: ["connId", "db", "coll", "documents"],
  replace_document: ["connId", "db", "coll", "id", "document"],
  delete_document: ["connId", "db", "coll", "id"],
  delete_many: ["connId", "db", "coll", "filter"],
  update_many: ["connId", "db", "coll", "filter", "update"],
  distinct_values: ["connId", "db", "coll", "field", "filter"],
  list_indexes: ["connId", "db", "coll"],
  create_index: ["connId", "db", "coll", "keys", "options"],
  drop_index: ["connId", "db", "coll", "name"],
  set_index_hidden: ["connId", "db", "coll", "name", "hidden"],
  run_aggregation: ["connId", "db", "coll", "pipeline", "options"],
  preview_stages: ["connId", "db", "coll", "stages", "sampleSize", "maxTimeMs"],
  explain_find: ["connId", "db", "coll", "query", "verbosity"],
  explain_aggregate: ["connId", "db", "coll", "pipeline", "verbosity"],
  analyze_schema: ["connId", "db", "coll", "filter", "sampleSize"],
  perf_start: ["connId", "intervalMs", "includeIdle"],
  perf_stop: ["connId"],
  kill_op: ["connId", "opid"],
  set_slow_ms: ["connId", "slowMs"],
  cluster_overview: ["connId", "includeDatabases"],
  cluster_repl_status: ["connId"],
  analyze_slow_op: ["connId", "ns", "command", "stats"],
  create_index_many: ["targets", "coll", "keys", "name"],
  pattern_capture_start: ["connId", "seconds", "sampleRate"],
  pattern_capture_stop: ["connId"],
  query_patterns: [],
  query_patterns_clear: [],
  export_collection: ["request"],
  preview_import_file: ["path", "options", "limit"],
  import_file: ["request"],
  cancel_job: ["jobId"],
  dump_start: ["request"],
  restore_inspect: ["path"],
  restore_start: ["request"],
  shell_find_mongosh: ["customPath"],
  shell_download_mongosh: ["jobId"],
  shell_open: ["connId", "db", "cols", "rows", "onEvent"],
  shell_write: ["id", "data"],
  shell_resize: ["id", "cols", "rows"],
  shell_close: ["id"],
  ai_settings: [],
  ai_save_settings: ["settings"],
  ai_set_key: ["provider", "key"],
  ai_regenerate_mcp_token: [],
  ai_test: ["settings", "apiKey"],
  ai_set_view: ["view", "used"],
  ai_chats: [],
  ai_chat: ["id"],
  ai_delete_chat: ["id"],
  ai_approve: ["requestId", "approved"],
  ai_send: ["chatId", "text", "lang", "onEvent"],
  ai_stop: ["chatId"],
} as const satisfies { readonly [K in CommandName]: readonly ArgName<K>[] };

type Unlisted = { [K in CommandName]: Exclude<ArgName<K>, (typeof commandArgs)[K][number]> }[CommandName];
/**
 * Fails to compile when an argument type has a name that its row leaves out.
 * Exported only so that the compiler keeps it; nothing reads it.
 * @public
 */
export const everyArgumentListed: [Unlisted] extends [never] ? true : Unlisted = true;
