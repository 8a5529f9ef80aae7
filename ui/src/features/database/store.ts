/**
 * The database view's state while its tab lives: the database's statistics,
 * its collections and the statistics of each, fetched eight at a time, the
 * failure of the last load, and the layout, sort and filter the user chose.
 * Loads are numbered; only the latest may change what is shown, and a
 * stopped one fetches no more statistics.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { CollectionInfo, DatabaseStats } from "../../api";
import type { NavigatorApi } from "../../api/navigator";
import { readStoredText, writeStoredText } from "../../lib/storage";
import { INITIAL_SORT, nextSort, type SortKey, type SortState, type StatsMap } from "./collections";

export type Layout = "grid" | "cards";
const LAYOUT_KEY = "msgt.dbview.layout";
const STATS_GROUP = 8;

/** The back-end calls the view makes. */
export type DatabaseApi = Pick<NavigatorApi, "listCollections" | "databaseStats" | "collectionStats">;

export interface DatabaseData {
  /** Null until the collections have been listed. */
  list: CollectionInfo[] | null;
  stats: StatsMap;
  dbStats: DatabaseStats | null;
  /** The failure of the last load, turned into text when drawn so that it follows the language. */
  failure: { failure: unknown } | null;
  layout: Layout;
  sort: SortState;
  filter: string;
}

export interface DatabaseActions {
  /** Reads the statistics and the collections again; an earlier load still running stops. */
  load(): Promise<void>;
  /** Stops the running load. */
  stop(): void;
  setLayout(layout: Layout): void;
  setSort(sort: SortState): void;
  /** Sorts by a column: the same column again turns the order round. */
  sortBy(key: SortKey): void;
  setFilter(filter: string): void;
}

export type DatabaseState = DatabaseData & DatabaseActions;

export function createDatabaseStore(api: DatabaseApi, connId: string, db: string): StoreApi<DatabaseState> {
  let request = 0;
  return createStore<DatabaseState>()((set) => ({
    list: null,
    stats: {},
    dbStats: null,
    failure: null,
    layout: readStoredText(LAYOUT_KEY) === "cards" ? "cards" : "grid",
    sort: INITIAL_SORT,
    filter: "",

    load: async () => {
      const number = ++request;
      const current = () => number === request;
      set({ failure: null });
      api.databaseStats(connId, db).then(
        (dbStats) => current() && set({ dbStats }),
        () => current() && set({ dbStats: null }),
      );
      let collections: CollectionInfo[];
      try {
        collections = await api.listCollections(connId, db);
      } catch (failure) {
        if (current()) set({ failure: { failure } });
        return;
      }
      if (!current()) return;
      set({ list: collections });
      const wanted = collections.filter((entry) => entry.kind !== "view");
      for (let start = 0; start < wanted.length && current(); start += STATS_GROUP) {
        const group = wanted.slice(start, start + STATS_GROUP);
        const results = await Promise.all(
          group.map((entry) =>
            api.collectionStats({ connId, db, coll: entry.name }).then(
              (value) => [entry.name, value] as const,
              () => [entry.name, "error"] as const,
            ),
          ),
        );
        if (!current()) return;
        set((s) => ({ stats: { ...s.stats, ...Object.fromEntries(results) } }));
      }
    },

    stop: () => {
      request += 1;
    },

    setLayout: (layout) => {
      set({ layout });
      writeStoredText(LAYOUT_KEY, layout);
    },

    setSort: (sort) => set({ sort }),

    sortBy: (key) => set((s) => ({ sort: nextSort(s.sort, key) })),

    setFilter: (filter) => set({ filter }),
  }));
}

export const DatabaseStoreContext = createContext<StoreApi<DatabaseState> | null>(null);

function useDatabaseStore(): StoreApi<DatabaseState> {
  const store = useContext(DatabaseStoreContext);
  if (store === null) throw new Error("the database view's store is missing");
  return store;
}

export function useDatabase<U>(selector: (state: DatabaseData) => U): U {
  return useStore(useDatabaseStore(), selector);
}

export function useDatabaseActions(): DatabaseActions {
  return useDatabaseStore().getState();
}
