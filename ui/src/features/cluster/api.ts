/** The back-end calls of the cluster view. */
import { type Invoke, invoke as bridgeInvoke, type ReplStatus, type ServerOverview } from "../../api";

export interface ClusterApi {
  overview(connId: string): Promise<ServerOverview>;
  replStatus(connId: string): Promise<ReplStatus>;
}

function createClusterApi(invoke: Invoke = bridgeInvoke): ClusterApi {
  return {
    overview: (connId) => invoke("cluster_overview", { connId, includeDatabases: true }),
    replStatus: (connId) => invoke("cluster_repl_status", { connId }),
  };
}

export const clusterApi = createClusterApi();
