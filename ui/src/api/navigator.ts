/** The back-end calls of the navigator, the database view and the collection header. */
import {
  type CollectionInfo,
  type CollectionStats,
  type DatabaseInfo,
  type DatabaseStats,
  type Invoke,
  invoke as bridgeInvoke,
  type Target,
} from "./index";

/** A collection named by its connection, database and name. */
export type Ns = Target;

export interface NavigatorApi {
  listDatabases(connId: string): Promise<DatabaseInfo[]>;
  listCollections(connId: string, db: string): Promise<CollectionInfo[]>;
  databaseStats(connId: string, db: string): Promise<DatabaseStats>;
  collectionStats(ns: Ns): Promise<CollectionStats>;
  /** `options` is the shell-syntax object text; undefined sends none. */
  createCollection(ns: Ns, options: string | undefined): Promise<void>;
  dropDatabase(connId: string, db: string): Promise<void>;
  dropCollection(ns: Ns): Promise<void>;
  renameCollection(connId: string, db: string, from: string, to: string): Promise<void>;
  disconnect(connId: string): Promise<void>;
}

function createNavigatorApi(invoke: Invoke = bridgeInvoke): NavigatorApi {
  const target = ({ connId, db, coll }: Ns): Ns => ({ connId, db, coll });
  return {
    listDatabases: (connId) => invoke("list_databases", { connId }),
    listCollections: (connId, db) => invoke("list_collections", { connId, db }),
    databaseStats: (connId, db) => invoke("database_stats", { connId, db }),
    collectionStats: (ns) => invoke("collection_stats", target(ns)),
    createCollection: async (ns, options) => {
      await invoke("create_collection", options === undefined ? target(ns) : { ...target(ns), options });
    },
    dropDatabase: async (connId, db) => {
      await invoke("drop_database", { connId, db });
    },
    dropCollection: async (ns) => {
      await invoke("drop_collection", target(ns));
    },
    renameCollection: async (connId, db, from, to) => {
      await invoke("rename_collection", { connId, db, from, to });
    },
    disconnect: async (connId) => {
      await invoke("disconnect", { connId });
    },
  };
}

/** The calls over the page's bridge; component tests put a fake bridge under it. */
export const navigatorApi: NavigatorApi = createNavigatorApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
