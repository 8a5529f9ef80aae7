/**
 * The cluster view's state while its tab lives: the server overview with its
 * databases, the replication state polled at the chosen interval, the
 * failure of each (turned into text when drawn, so that it follows the
 * language), and whether polling is paused. Overview loads are numbered;
 * only the latest may change what is shown. A stopped poll sets nothing and
 * asks no more.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { ReplStatus, ServerOverview } from "../../api";
import type { Interval } from "../../components/Card";
import type { ClusterApi } from "./api";

export interface ClusterData {
  interval: Interval;
  paused: boolean;
  /** Null until the first poll has answered. */
  repl: ReplStatus | null;
  /** The failure of the last poll; null once one answers. */
  replFailure: { failure: unknown } | null;
  /** Null until the first load has answered. */
  overview: ServerOverview | null;
  /** The failure of the last load; null once one answers. */
  overviewFailure: { failure: unknown } | null;
  loading: boolean;
}

export interface ClusterActions {
  /** Reads the overview again; what an earlier load still running answers is dropped. */
  load(): Promise<void>;
  /** Asks for the replication state now and again after each answer at the current interval, until stopped. */
  startPolling(): () => void;
  setInterval(interval: Interval): void;
  setPaused(paused: boolean): void;
}

export type ClusterState = ClusterData & ClusterActions;

export function createClusterStore(api: ClusterApi, connId: string): StoreApi<ClusterState> {
  let request = 0;
  return createStore<ClusterState>()((set, get) => ({
    interval: "2000",
    paused: false,
    repl: null,
    replFailure: null,
    overview: null,
    overviewFailure: null,
    loading: false,

    load: async () => {
      const number = ++request;
      const current = () => number === request;
      set({ loading: true });
      try {
        const overview = await api.overview(connId);
        if (current()) set({ overview, overviewFailure: null });
      } catch (failure) {
        if (current()) set({ overviewFailure: { failure } });
      } finally {
        if (current()) set({ loading: false });
      }
    },

    startPolling: () => {
      let stopped = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const poll = async () => {
        try {
          const repl = await api.replStatus(connId);
          if (stopped) return;
          set({ repl, replFailure: null });
        } catch (failure) {
          if (stopped) return;
          set({ replFailure: { failure } });
        }
        timer = setTimeout(() => void poll(), Number(get().interval));
      };
      void poll();
      return () => {
        stopped = true;
        clearTimeout(timer);
      };
    },

    setInterval: (interval) => set({ interval }),

    setPaused: (paused) => set({ paused }),
  }));
}

export const ClusterStoreContext = createContext<StoreApi<ClusterState> | null>(null);

function useClusterStore(): StoreApi<ClusterState> {
  const store = useContext(ClusterStoreContext);
  if (store === null) throw new Error("the cluster view's store is missing");
  return store;
}

export function useCluster<U>(selector: (state: ClusterData) => U): U {
  return useStore(useClusterStore(), selector);
}

export function useClusterActions(): ClusterActions {
  return useClusterStore().getState();
}
