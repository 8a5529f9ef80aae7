/** The back-end calls of the index view and its create dialog. */
import { type IndexInfo, type Invoke, invoke as bridgeInvoke, type Target } from "../../api";

export interface IndexApi {
  list(ns: Target): Promise<IndexInfo[]>;
  /** Answers the index's name. */
  create(ns: Target, keys: string, options: string | undefined): Promise<string>;
  drop(ns: Target, name: string): Promise<void>;
  setHidden(ns: Target, name: string, hidden: boolean): Promise<void>;
}

function createIndexApi(invoke: Invoke = bridgeInvoke): IndexApi {
  const target = ({ connId, db, coll }: Target): Target => ({ connId, db, coll });
  return {
    list: (ns) => invoke("list_indexes", target(ns)),
    create: (ns, keys, options) =>
      invoke("create_index", options === undefined ? { ...target(ns), keys } : { ...target(ns), keys, options }),
    drop: async (ns, name) => {
      await invoke("drop_index", { ...target(ns), name });
    },
    setHidden: async (ns, name, hidden) => {
      await invoke("set_index_hidden", { ...target(ns), name, hidden });
    },
  };
}

export const indexApi: IndexApi = createIndexApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
