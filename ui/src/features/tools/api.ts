/** The back-end calls of the tools view: the database and collection choices, dump and restore. */
import {
  type CollectionInfo,
  type DumpFileEntry,
  type DumpRequest,
  type DumpRestoreResult,
  type DumpResult,
  type Invoke,
  invoke as bridgeInvoke,
  type RestoreRequest,
} from "../../api";

export interface ToolsApi {
  databaseNames(connId: string): Promise<string[]>;
  collections(connId: string, db: string): Promise<CollectionInfo[]>;
  dump(request: DumpRequest): Promise<DumpResult>;
  inspect(path: string): Promise<DumpFileEntry[]>;
  restore(request: RestoreRequest): Promise<DumpRestoreResult>;
  cancelJob(jobId: string): Promise<boolean>;
}

function createToolsApi(invoke: Invoke = bridgeInvoke): ToolsApi {
  return {
    databaseNames: async (connId) => (await invoke("list_databases", { connId })).map((d) => d.name),
    collections: (connId, db) => invoke("list_collections", { connId, db }),
    dump: (request) => invoke("dump_start", { request }),
    inspect: (path) => invoke("restore_inspect", { path }),
    restore: (request) => invoke("restore_start", { request }),
    cancelJob: (jobId) => invoke("cancel_job", { jobId }),
  };
}

export const toolsApi: ToolsApi = createToolsApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
