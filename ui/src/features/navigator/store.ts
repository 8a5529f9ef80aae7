/**
 * The navigator's state while connections are open: the filter, which nodes
 * are open, each connection's databases and each database's collections as
 * last loaded (or the failure of the last load), and which create or rename
 * dialog is showing. The navigator makes one store while it is shown.
 *
 * A node reloads its branch whenever the connection's refresh counter moves;
 * the store gives every load of a branch a ticket so that only the latest answer is
 * kept, and an answer for a connection let go of is dropped.
 *
 * Creating and renaming reject on failure; the dialogs run them with
 * `useAction`, which spins the button and keeps the failure in the dialog.
 * A dialog shown outside the navigator makes a store of its own.
 */
import { createContext, useContext, useState } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { CollectionInfo, DatabaseInfo } from "../../api";
import { type NavigatorApi, navigatorApi, type Ns } from "../../api/navigator";
import { translator } from "../../i18n";
import { closeCollectionTabsIn, dropCollectionWith, dropDatabaseWith } from "./actions";
import { type NavigatorFrame, pageNavigatorFrame } from "./frame";
import { navigatorMessages } from "./messages";

/** Where the create dialog puts the new collection: a given database, or one typed in the dialog. */
export interface CreateTarget {
  connId: string;
  db?: string | undefined;
}

/** A loaded list, or the failure of the latest load as it came. */
export interface Branch<T> {
  /** Null until the first answer. */
  items: T[] | null;
  /** Boxed, so that any failure value counts; null when the latest load did not fail. */
  failure: { value: unknown } | null;
}

export interface NavigatorData {
  /** The filter box as typed. */
  filterText: string;
  /** Open and closed nodes by `nodeKey`; a node not listed has its default. */
  expanded: Record<string, boolean>;
  /** By connection id. */
  databases: Record<string, Branch<DatabaseInfo>>;
  /** By `nodeKey(connId, db)`. */
  collections: Record<string, Branch<CollectionInfo>>;
  creating: CreateTarget | null;
  renaming: Ns | null;
}

export interface NavigatorActions {
  setFilterText(text: string): void;
  /**
   * Opens or closes a node; a connection is open by default, a database closed.
   * Closing a connection closes its databases and forgets their collections.
   */
  setExpanded(connId: string, db: string | undefined, open: boolean): void;
  loadDatabases(connId: string): Promise<void>;
  loadCollections(connId: string, db: string): Promise<void>;
  /** Reloads every open branch of the connection, here and in every view that follows it. */
  refresh(connId: string): void;
  /** Lets go of the connection, even when the back end fails to. */
  disconnect(connId: string): Promise<void>;
  /** Drops a database or a collection once the user confirms by its name; a failure shows as a toast. */
  dropDatabase(connId: string, db: string): Promise<void>;
  dropCollection(ns: Ns): Promise<void>;

  openCreate(target: CreateTarget): void;
  closeCreate(): void;
  /** Creates the collection (and so the database) and opens it; rejects on failure. */
  create(target: CreateTarget, db: string, coll: string, options: string | undefined): Promise<void>;
  openRename(ns: Ns): void;
  closeRename(): void;
  /** Renames a collection and closes its tabs; rejects on failure. */
  rename(ns: Ns, to: string): Promise<void>;
}

export type NavigatorState = NavigatorData & NavigatorActions;

/** The key of a node: a connection, or a database in it. */
export function nodeKey(connId: string, db?: string): string {
  return db === undefined ? JSON.stringify([connId]) : JSON.stringify([connId, db]);
}

/** Whether a node key names a database of the connection. */
function inDatabaseOf(key: string, connId: string): boolean {
  const [owner, db] = JSON.parse(key) as [string, string?];
  return owner === connId && db !== undefined;
}

/** Whether a node is open: as the user left it, else a connection open and a database closed. */
export function isExpanded(expanded: Record<string, boolean>, connId: string, db?: string): boolean {
  return expanded[nodeKey(connId, db)] ?? db === undefined;
}

const EMPTY: Branch<never> = { items: null, failure: null };

export function branchOf<T>(table: Record<string, Branch<T>>, key: string): Branch<T> {
  return table[key] ?? EMPTY;
}

export function createNavigatorStore(api: NavigatorApi, frame: NavigatorFrame): StoreApi<NavigatorState> {
  const t = () => translator(navigatorMessages);
  /** The latest load of each branch, by table and key; an answer to any other load is dropped. */
  const latest = new Map<string, { connId: string }>();

  return createStore<NavigatorState>()((set, get) => {
    type Table = "databases" | "collections";

    /** Loads one branch; `clearFirst` hides the last failure while the load runs. */
    const load = async <T>(
      table: Table,
      key: string,
      connId: string,
      fetch: () => Promise<T[]>,
      clearFirst: boolean,
    ) => {
      const ticket = { connId };
      const slot = `${table}:${key}`;
      latest.set(slot, ticket);
      const put = (fields: Partial<Branch<T>>) => {
        if (latest.get(slot) !== ticket) return;
        const current = get()[table] as Record<string, Branch<T>>;
        set({ [table]: { ...current, [key]: { ...branchOf(current, key), ...fields } } });
      };
      if (clearFirst) put({ failure: null });
      try {
        const items = await fetch();
        put({ items, failure: null });
      } catch (failure) {
        put({ failure: { value: failure } });
      }
    };

    /** Drops what is known of a connection; answers still on their way for it are dropped too. */
    const forget = (connId: string) => {
      for (const [slot, ticket] of latest) if (ticket.connId === connId) latest.delete(slot);
      const { [connId]: _gone, ...databases } = get().databases;
      const collections = Object.fromEntries(
        Object.entries(get().collections).filter(([key]) => !inDatabaseOf(key, connId)),
      );
      set({ databases, collections });
    };

    return {
      filterText: "",
      expanded: {},
      databases: {},
      collections: {},
      creating: null,
      renaming: null,

      setFilterText: (filterText) => set({ filterText }),
      setExpanded: (connId, db, open) => {
        const expanded = { ...get().expanded, [nodeKey(connId, db)]: open };
        if (db !== undefined || open) {
          set({ expanded });
          return;
        }
        // A closed connection lets go of its databases' nodes: they open again closed, and load afresh.
        set({
          expanded: Object.fromEntries(Object.entries(expanded).filter(([key]) => !inDatabaseOf(key, connId))),
          collections: Object.fromEntries(
            Object.entries(get().collections).filter(([key]) => !inDatabaseOf(key, connId)),
          ),
        });
      },

      loadDatabases: (connId) => load("databases", connId, connId, () => api.listDatabases(connId), true),
      loadCollections: (connId, db) =>
        load("collections", nodeKey(connId, db), connId, () => api.listCollections(connId, db), false),
      refresh: (connId) => frame.refresh(connId),

      disconnect: async (connId) => {
        try {
          await api.disconnect(connId);
        } catch {
          // The interface lets go of the connection all the same.
        }
        forget(connId);
        frame.removeConnection(connId);
      },

      dropDatabase: (connId, db) => dropDatabaseWith(api, frame, connId, db),
      dropCollection: (ns) => dropCollectionWith(api, frame, ns, "navigator"),

      openCreate: (creating) => set({ creating }),
      closeCreate: () => set({ creating: null }),
      create: async (target, db, coll, options) => {
        const { connId } = target;
        await api.createCollection({ connId, db, coll }, options);
        frame.toast("success", t()("create.created", { ns: `${db}.${coll}` }));
        frame.refresh(connId);
        frame.openTab({ kind: "collection", connId, db, coll });
      },

      openRename: (renaming) => set({ renaming }),
      closeRename: () => set({ renaming: null }),
      rename: async (ns, to) => {
        await api.renameCollection(ns.connId, ns.db, ns.coll, to);
        closeCollectionTabsIn(frame, ns);
        frame.refresh(ns.connId);
        frame.toast("success", t()("sidebar.renamed", { name: to }));
      },
    };
  });
}

export const NavigatorStoreContext = createContext<StoreApi<NavigatorState> | null>(null);

function useNavigatorStore(): StoreApi<NavigatorState> {
  const store = useContext(NavigatorStoreContext);
  if (store === null) throw new Error("the navigator store is used outside the navigator");
  return store;
}

/** The navigator's store, or one of the dialog's own when it is shown on its own. */
export function useNavigatorStoreOrOwn(): StoreApi<NavigatorState> {
  const shared = useContext(NavigatorStoreContext);
  const [own] = useState(() => shared ?? createNavigatorStore(navigatorApi, pageNavigatorFrame));
  return shared ?? own;
}

/** Reads the navigator's data from inside it; the view redraws when the selected part changes. */
export function useNavigator<U>(selector: (state: NavigatorData) => U): U {
  return useStore(useNavigatorStore(), selector);
}

/** The navigator's actions; they never change, so reading them redraws nothing. */
export function useNavigatorActions(): NavigatorActions {
  return useNavigatorStore().getState();
}
