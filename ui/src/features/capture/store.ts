/**
 * The state of a query pattern view: the latest report (kept when a refresh
 * fails), the list filter, the open patterns, the capture choices, the
 * countdown clock, the pattern whose indexes are being created and the
 * operation whose analysis is open.
 */
import { createStore, type StoreApi, useStore } from "zustand";

import type { IndexTargetResult, PatternServer, QueryPattern, SlowOp } from "../../api";
import { failureText } from "../../i18n";
import type { PatternsApi } from "./api";
import { captureParams, type KindFilter, missingTargets } from "./model";

export type Duration = "30" | "60" | "120";
export type Rate = "0.1" | "0.25" | "1";

export interface AnalysisTarget {
  connId: string;
  op: SlowOp;
}

export interface PatternsState {
  patterns: QueryPattern[];
  servers: PatternServer[];
  error: string | null;
  kind: KindFilter;
  search: string;
  showOk: boolean;
  expanded: ReadonlySet<string>;
  duration: Duration;
  rate: Rate;
  clock: number;
  creating: string | null;
  /** A stop was asked and the capture has not ended yet. */
  stopping: boolean;
  analysisTarget: AnalysisTarget | null;
  set(patch: Partial<Pick<PatternsState, "kind" | "search" | "showOk" | "duration" | "rate" | "analysisTarget">>): void;
  toggle(id: string): void;
  tickClock(): void;
  /** Replaces the lists with the back end's report; a failure keeps them and sets the error. */
  refresh(): Promise<void>;
  /** Starts a capture with the chosen duration and rate; answers the slowms it replaced. */
  startCapture(): Promise<number>;
  /** Stops the capture; says so at once, until the report shows it ended. A second stop meanwhile does nothing. */
  stopCapture(): Promise<void>;
  clear(): Promise<void>;
  /** Creates the pattern's index where it is missing; answers one result per target, or null without targets. */
  createIndexes(pattern: QueryPattern): Promise<IndexTargetResult[] | null>;
}

export type PatternsStore = StoreApi<PatternsState>;

export function createPatternsStore(api: PatternsApi, connId: string, now: () => number = Date.now): PatternsStore {
  let inFlight: Promise<void> | null = null;
  return createStore<PatternsState>((set, get) => ({
    patterns: [],
    servers: [],
    error: null,
    kind: "all",
    search: "",
    showOk: false,
    expanded: new Set(),
    duration: "60",
    rate: "0.1",
    clock: now(),
    creating: null,
    stopping: false,
    analysisTarget: null,
    set: (patch) => set(patch),
    toggle: (id) => {
      const expanded = new Set(get().expanded);
      if (!expanded.delete(id)) expanded.add(id);
      set({ expanded });
    },
    tickClock: () => set({ clock: now() }),
    refresh: () => {
      // One report in flight at a time: against a slow or unreachable
      // server a report takes longer than the polling interval, and the
      // polls that fall due meanwhile are dropped rather than queued.
      if (inFlight) return inFlight;
      inFlight = (async () => {
        try {
          const report = await api.report();
          set({ patterns: report.patterns, servers: report.servers, error: null, clock: now() });
        } catch (failure) {
          set({ error: failureText(failure) });
        } finally {
          inFlight = null;
        }
      })();
      return inFlight;
    },
    startCapture: async () => {
      const { seconds, sampleRate } = captureParams(get().duration, get().rate);
      const info = await api.startCapture(connId, seconds, sampleRate);
      void get().refresh();
      return info.previousSlowMs;
    },
    stopCapture: async () => {
      if (get().stopping) return;
      set({ stopping: true });
      try {
        await api.stopCapture(connId);
        // A report asked before the stop still shows the capture running:
        // the stop's own report is asked once that one is in.
        if (inFlight) await inFlight;
        await get().refresh();
      } finally {
        set({ stopping: false });
      }
    },
    clear: async () => {
      await api.clear();
      await get().refresh();
    },
    createIndexes: async (pattern) => {
      const suggestion = pattern.suggestion;
      const targets = missingTargets(pattern, get().servers).map((d) => ({ connId: d.connId, db: d.db }));
      if (!suggestion || targets.length === 0) return null;
      set({ creating: pattern.id });
      try {
        return await api.createIndexes(targets, pattern.coll, suggestion.keys, suggestion.name);
      } finally {
        set({ creating: null });
      }
    },
  }));
}

export function usePatterns<T>(store: PatternsStore, selector: (state: PatternsState) => T): T {
  return useStore(store, selector);
}
