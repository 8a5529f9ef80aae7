// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The records the command rows name.

import type { Channel } from "../channel";
import type { Json } from "../types/json";

export interface ActiveConnection {
  connId: string;
  name: string;
}

export interface AgentActivity {
  item: ToolItem;
}

export interface AgentApproval {
  requestId: string;
  item: ToolItem;
  /** The whole call the user is asked about. */
  call?: ApprovalCall;
}

export interface AggregateOptions {
  maxTimeMs?: number | null;
  allowDiskUse?: boolean;
  previewLimit?: number | null;
}

export interface Analysis {
  op: string;
  db: string;
  coll: string;
  verdict: "good" | "warn" | "bad" | "na" | "unknown";
  indexUsed: string | null;
  indexUsedKeys: Record<string, Json> | null;
  planStages: string[];
  docsExamined: number | null;
  keysExamined: number | null;
  returned: number | null;
  findings: Finding[];
  suggestion: IndexSuggestion | null;
  filter: Record<string, Json> | null;
  sort: Record<string, Json> | null;
  explain: Record<string, Json> | null;
  explainError: AppError | null;
}

export interface AnalyzeSchemaArgs {
  connId: string;
  db: string;
  coll: string;
  filter?: string | null;
  sampleSize?: number | null;
}

export interface AnalyzeSlowOpArgs {
  connId: string;
  ns: string;
  command: Json;
  stats: LoggedStats;
}

export interface AppError {
  code: string;
  params: Record<string, string>;
  detail: string | null;
}

export interface ApprovalArgument {
  name: string;
  value: string;
  count?: number;
}

export interface ApprovalCall {
  tool: string;
  connection: ApprovalConnection | null;
  /** The connection is the one the user looks at. */
  onScreen: boolean;
  database: string | null;
  collection: string | null;
  arguments: ApprovalArgument[];
}

export interface ApprovalConnection {
  id: string;
  name: string;
  host: string;
}

export interface ApproveArgs {
  requestId: string;
  approved: boolean;
}

export interface AskInPage {
  askInPage: boolean;
  /** The folder the page's prompt starts in. */
  home?: string;
}

export interface AssistantItem {
  kind: "assistant";
  text: string;
}

export interface CancelJobArgs {
  jobId: string;
}

export interface CaptureInfo {
  untilMs: number;
  previousSlowMs: number;
  previousSampleRate: number;
}

export interface CaptureLeft {
  /** How many captures cut short are left. */
  count: number;
}

export interface CaptureLeftDismissArgs {
  id: string;
}

export interface CaptureLeftPutBackArgs {
  id: string;
  connId: string;
}

export interface CaptureRestored {
  connId: string;
  /** The server as the capture knew it. */
  server: string;
  slowMs: number;
  sampleRate: number;
}

/** One of these records, told apart by its member of fixed text. */
export type ChatEvent =
  ChatEventChat | ChatEventText | ChatEventTool | ChatEventApproval | ChatEventDone | ChatEventError;

export interface ChatEventApproval {
  type: "approval";
  requestId: string;
  toolId: string;
  call?: ApprovalCall;
}

export interface ChatEventChat {
  type: "chat";
  id: string;
  title: string;
}

export interface ChatEventDone {
  type: "done";
}

export interface ChatEventError {
  type: "error";
  error: AppError;
}

export interface ChatEventText {
  type: "text";
  text: string;
}

export interface ChatEventTool {
  type: "tool";
  item: ToolItem;
}

export interface ChatHead {
  id: string;
  title: string;
  updated: number;
  context: string | null;
  items: number;
}

export interface ChatIdArgs {
  id: string;
}

export interface ClipboardWriteArgs {
  label?: string | null;
  text: string;
}

export interface ClusterDatabase {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
  dataSize: number | null;
  storageSize: number | null;
  indexSize: number | null;
  collections: number | null;
  views: number | null;
  objects: number | null;
  avgObjSize: number | null;
  error: AppError | null;
}

export interface CollectionInfo {
  name: string;
  kind: "collection" | "view" | "timeseries";
  readOnly: boolean;
  /** Null when the entry's options are not a document. */
  options: Record<string, Json> | null;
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

export interface ConnArgs {
  connId: string;
}

export interface ConnIdArgs {
  connId: string;
}

export interface ConnectArgs {
  uri: string;
  name?: string | null;
  savedId?: string | null;
}

export interface ConnectResult {
  connId: string;
  name: string;
  server: ServerInfo;
}

export interface Conversation {
  id: string;
  title: string;
  items: (UserItem | AssistantItem | ToolChatItem)[];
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

export interface CreateIndexManyArgs {
  targets: IndexTarget[];
  coll: string;
  keys: string;
  name: string;
}

export interface CurrentOp {
  /** A number or a text ("shard:123"), passed back as it came to `kill_op`. */
  opid: Json;
  op: string;
  ns: string;
  secsRunning: number;
  microsecsRunning: number;
  client: string;
  appName: string;
  desc: string;
  planSummary: string;
  waitingForLock: boolean;
  /** The whole entry, relaxed Extended JSON. */
  raw: Record<string, Json>;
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

export interface DatabaseTotals {
  sizeOnDisk: number;
  dataSize: number;
  storageSize: number;
  indexSize: number;
  collections: number;
  objects: number;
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
  docs: Record<string, Json>[];
  elapsedMs: number;
}

export interface DropIndexArgs {
  connId: string;
  db: string;
  coll: string;
  name: string;
}

export interface DumpFileEntry {
  sourceDb: string;
  sourceColl: string;
  file: string | null;
  metadataFile: string | null;
  size: number;
  gzip: boolean;
  hasMetadata: boolean;
  isView: boolean;
  buckets: boolean;
  problem: string | null;
  unfinished: boolean;
}

export interface DumpRequest {
  connId: string;
  db: string;
  coll?: string | null;
  filter?: string | null;
  outDir: string;
  gzip?: boolean;
  jobId: string;
}

export interface DumpRestoreResult {
  inserted: number;
  failed: number;
  errors: AppError[];
  cancelled: boolean;
  unknown: number;
  collections: RestoredItem[];
}

export interface DumpResult {
  path: string;
  collections: DumpedCollection[];
  totalDocs: number;
}

export interface DumpStartArgs {
  request: DumpRequest;
}

export interface DumpedCollection {
  name: string;
  kind: string;
  count: number;
  bytes: number;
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
  query: FindQuery;
  verbosity?: string | null;
}

export interface ExportCollectionArgs {
  request: ExportRequest;
}

export interface ExportRequest {
  connId: string;
  db: string;
  coll: string;
  path: string;
  format: string;
  query?: FindQuery | null;
  pipeline?: string | null;
  fields?: string[] | null;
  ejson?: string | null;
  jobId: string;
}

export interface ExportResult {
  count: number;
  path: string;
  droppedColumns: string[];
}

export interface FenceWait {
  /** What fence_wait_cancel takes. */
  waitId: string;
  db: string;
  /** Empty: every collection of the database. */
  coll: string;
  /** The work whose last writes are awaited: a cancelled job ("import", "restore"), or a write whose caller stopped waiting for it. */
  what: Writer;
  /** How many of its documents may still land. */
  documents: number;
  /** Who waits. */
  writer: Writer;
  /** The awaited writes' outcome is unknown and their server cannot say whether they may still land: fence_wait_go_ahead lets the writer go ahead knowingly. */
  mayGoAhead: boolean;
  /** The wait has ended, whatever ended it. */
  ended: boolean;
}

export interface FenceWaitCancelArgs {
  waitId: string;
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
  query: FindQuery;
}

export interface FindQuery {
  filter?: string | null;
  projection?: string | null;
  sort?: string | null;
  collation?: string | null;
  hint?: string | null;
  skip?: number | null;
  limit?: number | null;
  maxTimeMs?: number | null;
}

export interface Finding {
  code: string;
  severity: "good" | "info" | "warn" | "bad";
  params: Record<string, string>;
}

export interface HotCollection {
  ns: string;
  /** Share of the time of all busy namespaces, 0..1. */
  load: number;
  /** Read-lock operations per second. */
  reads: number;
  /** Write-lock operations per second. */
  writes: number;
}

export interface ImportFileArgs {
  request: ImportRequest;
}

export interface ImportPreview {
  headers: string[];
  docs: Record<string, Json>[];
  errors: AppError[];
}

export interface ImportRequest {
  connId: string;
  db: string;
  coll: string;
  path: string;
  stopOnError?: boolean;
  dropFirst?: boolean;
  jobId: string;
  format: string;
  delimiter?: string | null;
  fieldTypes?: Record<string, string> | null;
  ignoreEmpty?: boolean;
}

export interface ImportResult {
  inserted: number;
  failed: number;
  errors: AppError[];
  cancelled: boolean;
  unknown: number;
  stoppedAtLine: number | null;
}

export interface IndexInfo {
  name: string;
  keys: Record<string, Json>;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttlSeconds: number | null;
  partialFilter: Record<string, Json> | null;
  kind: string;
  size: number | null;
  ops: number | null;
  since: Json | null;
  raw: Record<string, Json>;
}

export interface IndexSuggestion {
  keys: string;
  name: string;
  existing: string | null;
  extends: string | null;
}

export interface IndexTarget {
  connId: string;
  db: string;
}

export interface IndexTargetResult {
  connId: string;
  db: string;
  ok: boolean;
  error: AppError | null;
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
  /** Expected units; null when the job does not know. */
  total: number | null;
  failed: number;
  /** What the job waits for before it goes on; null while it works. */
  waiting: "turn" | "fence" | null;
}

export interface KeysSaved {
  anthropic: boolean;
  openai: boolean;
}

export interface KillOpArgs {
  connId: string;
  opid: Json;
}

export interface LeftCapture {
  id: string;
  /** The server as the capture knew it. */
  server: string;
  previousSlowMs: number;
  previousSampleRate: number;
  /** When the capture began (epoch ms), null when unknown. */
  atMs: number | null;
  /** Whether the program still tries the open connections by itself. */
  recognisable: boolean;
  /** The server was handed back to another copy's capture. */
  handed: boolean;
  /** The server's slowms when last read, null when not read. */
  nowSlowMs: number | null;
  /** The server's sample rate when last read. */
  nowSampleRate: number | null;
  /** When the server was last read (epoch ms). */
  nowAtMs: number | null;
}

export interface ListDatabasesArgs {
  connId: string;
}

export interface ListenArgs {
  event: string;
  target: Json;
  handler: number;
}

export interface LoggedStats {
  docsExamined?: number | null;
  keysExamined?: number | null;
  nreturned?: number | null;
  planSummary?: string | null;
  hasSortStage?: boolean;
  t?: string;
}

export interface McpStatus {
  enabled: boolean;
  port: number;
  token: string;
  running: boolean;
  error: AppError | null;
}

export interface Models {
  anthropic: string;
  openai: string;
  ollama: string;
}

export interface MongoshPath {
  path: string;
  version: string;
  source: "custom" | "bundled" | "path" | "system";
}

export type NoArgs = { [key: string]: never };

export interface OpenUrlArgs {
  url: string;
}

export interface OverviewArgs {
  connId: string;
  includeDatabases?: boolean | null;
}

export interface PatternCaptureStartArgs {
  connId: string;
  seconds: number;
  sampleRate: number;
}

export interface PatternCaptureStopArgs {
  connId: string;
}

export interface PatternDatabase {
  connId: string;
  server: string;
  db: string;
  executions: number;
  totalMs: number | null;
  existingIndex: string | null;
  indexCheckFailed: boolean;
}

export interface PatternServer {
  connId: string;
  name: string;
  slowMs: number | null;
  captureUntilMs: number | null;
  observed: number;
  /** Alike for the connections that reach one server. */
  serverId: string;
  /** Whether the server has been read yet; until then its serverId is its connection's own. */
  serverKnown: boolean;
}

export interface PatternSuggestion {
  keys: string;
  keysText: string;
  name: string;
}

export interface PatternsReport {
  patterns: QueryPattern[];
  servers: PatternServer[];
}

export interface PerfHeader {
  timestampMs: number;
  host: string;
  version: string;
  process: string;
  uptimeSecs: number | null;
  setName: string | null;
  isPrimary: boolean | null;
  cacheMaxBytes: number | null;
}

export interface PerfSample {
  t: number;
  insert: number;
  query: number;
  update: number;
  delete: number;
  getmore: number;
  command: number;
  connections: number;
  activeConnections: number;
  netIn: number;
  netOut: number;
  resident: number;
  virtual: number;
  cache: number;
  dirty: number;
  queuedReaders: number;
  queuedWriters: number;
  activeReaders: number;
  activeWriters: number;
  readLatency: number;
  writeLatency: number;
  commandLatency: number;
  unreported: string[];
}

export interface PerfSnapshot {
  history: PerfSample[];
  header: PerfHeader | null;
  slow: SlowOp[];
  /** The slow-operation threshold; null when the server's could not be read. */
  slowMs: number | null;
}

export interface PerfStartArgs {
  connId: string;
  intervalMs?: number | null;
  includeIdle?: boolean | null;
}

export interface PerfTick {
  connId: string;
  header: PerfHeader | null;
  sample: PerfSample | null;
  /** Null until two top readings were taken. */
  hot: HotCollection[] | null;
  ops: CurrentOp[];
  slow: SlowOp[];
  /** Why this round's serverStatus failed. */
  error: AppError | null;
}

export interface PipelineStagesArgs {
  pipeline: string;
}

export interface PreviewImportArgs {
  path: string;
  options: ReadOptions;
  limit?: number | null;
}

export interface PreviewStagesArgs {
  connId: string;
  db: string;
  coll: string;
  stages: (string | null)[];
  sampleSize?: number | null;
  maxTimeMs?: number | null;
}

export interface QueryPattern {
  id: string;
  op: string;
  coll: string;
  shape: string;
  kind: "slow" | "fastImprovable" | "ok";
  reasons: ("collscan" | "inMemorySort" | "lowSelectivity" | "highLoad")[];
  executions: number;
  slowExecutions: number;
  totalMs: number | null;
  avgMs: number | null;
  maxMs: number | null;
  docsExamined: number | null;
  keysExamined: number | null;
  returned: number | null;
  databases: PatternDatabase[];
  dbCount: number;
  serverCount: number;
  apps: string[];
  hosts: string[];
  plans: string[];
  suggestion: PatternSuggestion | null;
  sample: SlowOp;
  sampleConnId: string;
}

export interface ReadOptions {
  format: string;
  delimiter?: string | null;
  fieldTypes?: Record<string, string> | null;
  ignoreEmpty?: boolean;
}

export interface RenameCollectionArgs {
  connId: string;
  db: string;
  from: string;
  to: string;
}

export interface ReplMember {
  id: number | null;
  name: string;
  health: number | null;
  state: number;
  stateStr: string;
  isSelf: boolean;
  uptimeSecs: number | null;
  optimeTs: string | null;
  optimeTerm: number | null;
  optimeDateMs: number | null;
  lagSecs: number | null;
  lastHeartbeatMs: number | null;
  lastHeartbeatRecvMs: number | null;
  pingMs: number | null;
  syncSourceHost: string | null;
  configVersion: number | null;
  configTerm: number | null;
  electionDateMs: number | null;
  infoMessage: string | null;
  lastHeartbeatMessage: string | null;
  priority: number | null;
  votes: number | null;
  hidden: boolean;
  arbiterOnly: boolean;
  secondaryDelaySecs: number | null;
}

export interface ReplStatus {
  kind: string;
  setName: string | null;
  dateMs: number | null;
  myState: number | null;
  term: number | null;
  heartbeatIntervalMs: number | null;
  majorityVoteCount: number | null;
  writeMajorityCount: number | null;
  votingMembersCount: number | null;
  lastCommittedWallMs: number | null;
  lastElectionDateMs: number | null;
  lastElectionReason: string | null;
  primary: string | null;
  lagReference: string | null;
  maxLagSecs: number | null;
  members: ReplMember[];
  shards: ShardSummary[] | null;
  balancerMode: string | null;
  partialError: AppError | null;
  message: string | null;
  raw: Record<string, Json> | null;
  fetchedAtMs: number;
  elapsedMs: number;
}

export interface ReplaceDocumentArgs {
  connId: string;
  db: string;
  coll: string;
  id: Json;
  document: string;
}

export interface RestoreInspectArgs {
  path: string;
}

export interface RestoreItem {
  targetDb: string;
  targetColl: string;
  sourceDb: string;
  sourceColl: string;
  file?: string | null;
  metadataFile?: string | null;
  size: number;
  gzip: boolean;
  hasMetadata: boolean;
  isView: boolean;
  buckets?: boolean;
  problem?: string | null;
}

export interface RestoreRequest {
  connId: string;
  items: RestoreItem[];
  dropFirst?: boolean;
  restoreIndexes?: boolean;
  jobId: string;
}

export interface RestoreResult {
  /** Saved connections taken from the backup. */
  connections: number;
  vault: VaultStatus;
}

export interface RestoreStartArgs {
  request: RestoreRequest;
}

export interface RestoredItem {
  targetDb: string;
  targetColl: string;
  inserted: number;
  failed: number;
  indexes: number;
  isView: boolean;
}

export interface RunAggregationArgs {
  connId: string;
  db: string;
  coll: string;
  pipeline: string;
  options?: AggregateOptions | null;
}

export interface RunCommandArgs {
  connId: string;
  db: string;
  command: string;
}

export interface SaveConnectionArgs {
  input: SaveConnectionInput;
}

export interface SaveConnectionInput {
  id?: string | null;
  name: string;
  uri: string;
  color?: string | null;
  favorite?: boolean;
  keepPassword?: boolean;
}

export interface SaveSettingsArgs {
  settings: SettingsInput;
}

export interface SavedConnection {
  id: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  lastUsed: number | null;
}

export interface SavedIdArgs {
  id: string;
}

export interface SavedUri {
  uri: string;
  hasPassword: boolean;
}

export interface SchemaSample {
  sampleCount: number;
  fields: FieldInfo[];
  elapsedMs: number;
}

export interface SendArgs {
  chatId?: string | null;
  text: string;
  lang?: string | null;
  onEvent: Channel<ChatEvent>;
}

export interface ServerDetails {
  topology: string;
  host: string | null;
  me: string | null;
  setName: string | null;
  primary: string | null;
  hosts: string[];
  isWritablePrimary: boolean;
  isSecondary: boolean;
  version: string | null;
  gitVersion: string | null;
  modules: string[];
  process: string | null;
  pid: number | null;
  uptimeSecs: number | null;
  storageEngine: string | null;
  connectionsCurrent: number | null;
  connectionsAvailable: number | null;
  connectionsActive: number | null;
  connectionsTotalCreated: number | null;
  residentMb: number | null;
  os: string | null;
  cpuCores: number | null;
  memSizeMb: number | null;
  maxWireVersion: number | null;
  serverStatusError: AppError | null;
}

export interface ServerInfo {
  version: string;
  topology: string;
  hosts: string[];
  setName: string | null;
}

export interface ServerOverview {
  server: ServerDetails;
  databases: ClusterDatabase[];
  totals: DatabaseTotals;
  fsUsedSize: number | null;
  fsTotalSize: number | null;
  databasesPartial: boolean;
  fetchedAtMs: number;
  elapsedMs: number;
}

export interface SetIndexHiddenArgs {
  connId: string;
  db: string;
  coll: string;
  name: string;
  hidden: boolean;
}

export interface SetKeyArgs {
  provider: "anthropic" | "openai" | "ollama";
  key?: string | null;
}

export interface SetViewArgs {
  view: Json;
  used?: boolean | null;
}

export interface SettingsInput {
  provider: "anthropic" | "openai" | "ollama";
  models: Models;
  openaiBaseUrl: string;
  ollamaBaseUrl: string;
  approval: "ask" | "dangerous" | "auto";
  mcpEnabled: boolean;
  mcpPort: number;
}

export interface SettingsView {
  provider: "anthropic" | "openai" | "ollama";
  models: Models;
  openaiBaseUrl: string;
  ollamaBaseUrl: string;
  approval: "ask" | "dangerous" | "auto";
  keysSaved: KeysSaved;
  mcp: McpStatus;
}

export interface ShardSummary {
  id: string;
  host: string;
  state: number | null;
  draining: boolean;
}

export interface ShellCloseArgs {
  id: string;
}

export interface ShellClosed {
  kind: "closed";
  code: number | null;
}

export interface ShellDownloadArgs {
  jobId: string;
}

/** One of these records, told apart by its member of fixed text. */
export type ShellEvent = ShellOutput | ShellClosed;

export interface ShellFindArgs {
  customPath?: string | null;
}

export interface ShellOpenArgs {
  connId: string;
  db?: string | null;
  cols: number;
  rows: number;
  onEvent: Channel<ShellEvent>;
}

export interface ShellOutput {
  kind: "output";
  data: string;
}

export interface ShellResizeArgs {
  id: string;
  cols: number;
  rows: number;
}

export interface ShellWriteArgs {
  id: string;
  data: string;
}

export interface SlowMsArgs {
  connId: string;
  slowMs: number;
}

export interface SlowOp {
  t: Json;
  ns: string;
  op: string;
  durationMs: number;
  planSummary: string;
  docsExamined: number | null;
  keysExamined: number | null;
  nreturned: number | null;
  appName: string;
  client: string;
  command: Json;
  hasSortStage: boolean;
  queryShapeHash: string | null;
  originatingCommand: Json;
  sampled: boolean;
}

export interface StagePreview {
  docs: Record<string, Json>[];
  error: AppError | null;
  skipped: boolean;
  elapsedMs: number;
}

export interface StopArgs {
  chatId: string;
}

export interface TestArgs {
  settings: SettingsInput;
  apiKey?: string | null;
}

export interface TestConnectionArgs {
  uri: string;
  savedId?: string | null;
}

export interface ToolChatItem {
  kind: "tool";
  id: string;
  tool: string;
  summary: string;
  status: "pending" | "running" | "done" | "denied" | "error";
  output: string | null;
  source: "copilot" | "mcp";
}

export interface ToolItem {
  id: string;
  tool: string;
  summary: string;
  status: "pending" | "running" | "done" | "denied" | "error";
  output: string | null;
  source: "copilot" | "mcp";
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

export interface UnfinishedWrite {
  db: string;
  coll: string;
  what: string;
  documents: number;
  atMs: number;
  keptAside: string | null;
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
  jobId?: string | null;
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

export interface UserItem {
  kind: "user";
  text: string;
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
  /** A reveal of a saved password is allowed for a short while after the vault password was entered again. */
  authorized: boolean;
  /** Passwords moved from the system's credential store by this call. */
  migrated: number;
}

/** One of these texts. */
export type Writer =
  | "import"
  | "restore"
  | "dropCollection"
  | "dropDatabase"
  | "renameCollection"
  | "insertDocuments"
  | "replaceDocument"
  | "deleteDocument"
  | "updateMany"
  | "deleteMany"
  | "toolInsert"
  | "toolUpdate"
  | "runCommand"
  | "createIndex"
  | "dropIndex"
  | "createCollection";
