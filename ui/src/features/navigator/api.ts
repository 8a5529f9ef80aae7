/** The back-end calls of the navigator, the database view and the collection header. */
import { invoke } from "../../api";
import "../../api/commands-data";

export interface Ns {
  connId: string;
  db: string;
  coll: string;
}

export const navigatorApi = {
  listDatabases: (connId: string) => invoke("list_databases", { connId }),
  listCollections: (connId: string, db: string) => invoke("list_collections", { connId, db }),
  databaseStats: (connId: string, db: string) => invoke("database_stats", { connId, db }),
  collectionStats: (ns: Ns) => invoke("collection_stats", { ...ns }),
  createCollection: (ns: Ns, options: string | undefined) =>
    invoke("create_collection", options === undefined ? { ...ns } : { ...ns, options }),
  dropDatabase: (connId: string, db: string) => invoke("drop_database", { connId, db }),
  dropCollection: (ns: Ns) => invoke("drop_collection", { ...ns }),
  renameCollection: (connId: string, db: string, from: string, to: string) =>
    invoke("rename_collection", { connId, db, from, to }),
  disconnect: (connId: string) => invoke("disconnect", { connId }),
};

export type NavigatorApi = typeof navigatorApi;
