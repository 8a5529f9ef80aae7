/** Records of server monitoring: the performance monitor's ticks and snapshot, the cluster and replica-set views. */
import type { AppError } from "../errors";
import type { Json, JsonDocument } from "./json";

/** What a monitor knows of its server; null figures were not reported. */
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

/** One sample: operation rates per second, connections, network, memory, cache, queues and latencies. */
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
  /** The figures the server did not report (their number is 0); absent from older records. */
  unreported?: string[];
}

export interface HotCollection {
  ns: string;
  load: number;
  reads: number;
  writes: number;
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
  raw: JsonDocument;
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

/** The answer of `perf_start`: what the monitor already holds. */
export interface PerfSnapshot {
  history: PerfSample[];
  header: PerfHeader | null;
  slow: SlowOp[];
  slowMs: number;
}

/** Payload of "perf-tick": one sampling round of a connection's monitor. */
export interface PerfTick {
  connId: string;
  header: PerfHeader | null;
  sample: PerfSample | null;
  hot: HotCollection[] | null;
  ops: CurrentOp[];
  slow: SlowOp[];
  error: AppError | null;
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

export interface DatabaseTotals {
  sizeOnDisk: number;
  dataSize: number;
  storageSize: number;
  indexSize: number;
  collections: number;
  objects: number;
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

export interface ReplMember {
  id: number | null;
  name: string;
  health: number | null;
  state: number;
  stateStr: string;
  isSelf: boolean;
  uptimeSecs: number | null;
  optimeTs: Json;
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

export interface ShardSummary {
  id: string;
  host: string;
  state: number | null;
  draining: boolean;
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
  raw: JsonDocument;
  fetchedAtMs: number;
  elapsedMs: number;
}
