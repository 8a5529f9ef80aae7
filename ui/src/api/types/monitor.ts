/** Records of server monitoring: the performance monitor's ticks and snapshot, the cluster and replica-set views. */
export type {
  ClusterDatabase,
  CurrentOp,
  HotCollection,
  PerfHeader,
  PerfSample,
  PerfSnapshot,
  PerfTick,
  ReplMember,
  ReplStatus,
  ServerOverview,
  SlowOp,
} from "../generated/records";
