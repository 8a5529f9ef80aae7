/** Records of server monitoring: the performance monitor's ticks and snapshot, the cluster and replica-set views. */
import type { AppError } from "../errors";
import type { PerfHeader, PerfSample, SlowOp } from "../generated/records";
import type { Json, JsonDocument } from "./json";

export type {
  ClusterDatabase,
  PerfHeader,
  PerfSample,
  PerfSnapshot,
  ReplMember,
  ReplStatus,
  ServerOverview,
  SlowOp,
} from "../generated/records";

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
