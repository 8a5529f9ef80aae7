/** The back-end calls of the documents view, its dialogs and the explain dialog. */
import {
  type CountResult,
  type DocsResult,
  type ExtendedJson,
  type FindQuery,
  type Invoke,
  invoke as bridgeInvoke,
  type JsonDocument,
  type ServerReply,
  type Target,
  type UpdateSummary,
} from "../../api";

export interface DocumentsApi {
  find(ns: Target, query: FindQuery): Promise<DocsResult>;
  count(ns: Target, filter: string | undefined, maxTimeMs?: number): Promise<CountResult>;
  /** Answers the inserted ids in input order. */
  insert(ns: Target, documents: string): Promise<ExtendedJson[]>;
  replace(ns: Target, id: ExtendedJson, document: string): Promise<void>;
  /** Answers the number of deleted documents: 0 when no document had the id. */
  deleteOne(ns: Target, id: ExtendedJson): Promise<number>;
  /** Answers the number of deleted documents. */
  deleteMany(ns: Target, filter: string): Promise<number>;
  /** With a job id, the update runs as that job: in batches that report progress, stopped by `cancelJob`. */
  updateMany(ns: Target, filter: string, update: string, jobId?: string): Promise<UpdateSummary>;
  cancelJob(jobId: string): Promise<boolean>;
  /** An update's text read as the back end reads it: its documents (one, or a pipeline's stages); fails as the update would. */
  parseUpdate(update: string): Promise<JsonDocument[]>;
  explainFind(ns: Target, query: FindQuery): Promise<ServerReply>;
  explainAggregate(ns: Target, pipeline: string): Promise<ServerReply>;
}

function createDocumentsApi(invoke: Invoke = bridgeInvoke): DocumentsApi {
  const target = ({ connId, db, coll }: Target): Target => ({ connId, db, coll });
  return {
    find: (ns, query) => invoke("find_documents", { ...target(ns), query }),
    count: (ns, filter, maxTimeMs) => {
      const args: Target & { filter?: string; maxTimeMs?: number } = target(ns);
      if (filter !== undefined) args.filter = filter;
      if (maxTimeMs !== undefined) args.maxTimeMs = maxTimeMs;
      return invoke("count_documents", args);
    },
    insert: (ns, documents) => invoke("insert_documents", { ...target(ns), documents }),
    replace: async (ns, id, document) => {
      await invoke("replace_document", { ...target(ns), id, document });
    },
    deleteOne: (ns, id) => invoke("delete_document", { ...target(ns), id }),
    deleteMany: (ns, filter) => invoke("delete_many", { ...target(ns), filter }),
    updateMany: (ns, filter, update, jobId) =>
      invoke(
        "update_many",
        jobId === undefined ? { ...target(ns), filter, update } : { ...target(ns), filter, update, jobId },
      ),
    cancelJob: (jobId) => invoke("cancel_job", { jobId }),
    parseUpdate: (update) => invoke("parse_pipeline_stages", { pipeline: update }),
    explainFind: (ns, query) => invoke("explain_find", { ...target(ns), query }),
    explainAggregate: (ns, pipeline) => invoke("explain_aggregate", { ...target(ns), pipeline }),
  };
}

/** The calls over the page's bridge; component tests put a fake bridge under it. */
export const documentsApi: DocumentsApi = createDocumentsApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
