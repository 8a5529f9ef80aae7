/** The back-end calls of the documents view and its dialogs. */
import { invoke } from "../../api";
import type { FindQuery } from "../../api/commands-data";
import type { Ns } from "../navigator/api";

export const documentsApi = {
  find: (ns: Ns, query: FindQuery) => invoke("find_documents", { ...ns, query }),
  count: (ns: Ns, filter: string | undefined, maxTimeMs?: number) => {
    const args: Ns & { filter?: string; maxTimeMs?: number } = { ...ns };
    if (filter !== undefined) args.filter = filter;
    if (maxTimeMs !== undefined) args.maxTimeMs = maxTimeMs;
    return invoke("count_documents", args);
  },
  insert: (ns: Ns, documents: string) => invoke("insert_documents", { ...ns, documents }),
  replace: (ns: Ns, id: unknown, document: string) => invoke("replace_document", { ...ns, id, document }),
  deleteOne: (ns: Ns, id: unknown) => invoke("delete_document", { ...ns, id }),
  deleteMany: (ns: Ns, filter: string) => invoke("delete_many", { ...ns, filter }),
  updateMany: (ns: Ns, filter: string, update: string) => invoke("update_many", { ...ns, filter, update }),
  explainFind: (ns: Ns, query: FindQuery) => invoke("explain_find", { ...ns, query }),
};

export type DocumentsApi = typeof documentsApi;
