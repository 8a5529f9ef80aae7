/** The back-end calls of the import and export dialogs. */
import {
  type ExportRequest,
  type ExportResult,
  type FenceWait,
  type ImportOptions,
  type ImportPreview,
  type ImportRequest,
  type ImportResult,
  type Invoke,
  invoke as bridgeInvoke,
  type SchemaSample,
  type Target,
  type UnfinishedWrite,
} from "../../api";

export interface TransferApi {
  exportCollection(request: ExportRequest): Promise<ExportResult>;
  previewImport(path: string, options: ImportOptions, limit: number): Promise<ImportPreview>;
  importFile(request: ImportRequest): Promise<ImportResult>;
  cancelJob(jobId: string): Promise<boolean>;
  sampleSchema(ns: Target, filter: string | undefined, sampleSize: number): Promise<SchemaSample>;
}

function createTransferApi(invoke: Invoke = bridgeInvoke): TransferApi {
  return {
    exportCollection: (request) => invoke("export_collection", { request }),
    previewImport: (path, options, limit) => invoke("preview_import_file", { path, options, limit }),
    importFile: (request) => invoke("import_file", { request }),
    cancelJob: (jobId) => invoke("cancel_job", { jobId }),
    sampleSchema: ({ connId, db, coll }, filter, sampleSize) =>
      invoke(
        "analyze_schema",
        filter === undefined ? { connId, db, coll, sampleSize } : { connId, db, coll, filter, sampleSize },
      ),
  };
}

export const transferApi: TransferApi = createTransferApi((cmd, ...args) => bridgeInvoke(cmd, ...args));

/** Batches that an earlier run ended without knowing the outcome of. */
export interface LateWritesApi {
  lateWrites(): Promise<UnfinishedWrite[]>;
  dismissLateWrites(): Promise<void>;
}

function createLateWritesApi(invoke: Invoke = bridgeInvoke): LateWritesApi {
  return {
    lateWrites: () => invoke("unfinished_writes_list"),
    dismissLateWrites: async () => {
      await invoke("unfinished_writes_dismiss");
    },
  };
}

export const lateWritesApi: LateWritesApi = createLateWritesApi();

/** The writers waiting for the last batches of other writes, still unanswered. */
export interface FenceWaitApi {
  /** Cancels a wait; whether it was still waiting. */
  cancelFenceWait(waitId: FenceWait["waitId"]): Promise<boolean>;
  /** Lets the writer go ahead past writes whose server cannot say whether they may still land. */
  goAheadFenceWait(waitId: FenceWait["waitId"]): Promise<boolean>;
}

function createFenceWaitApi(invoke: Invoke = bridgeInvoke): FenceWaitApi {
  return {
    cancelFenceWait: (waitId) => invoke("fence_wait_cancel", { waitId }),
    goAheadFenceWait: (waitId) => invoke("fence_wait_go_ahead", { waitId }),
  };
}

export const fenceWaitApi: FenceWaitApi = createFenceWaitApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
