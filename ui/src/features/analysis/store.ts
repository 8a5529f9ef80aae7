/**
 * The state of one analysis dialog: the latest analysis (kept on screen while
 * a new one runs), the error of the latest run, whether the plan is shown and
 * whether an index creation runs.
 */
import { createStore, type StoreApi, useStore } from "zustand";

import type { Analysis, SlowOp } from "../../api";
import { failureText } from "../../i18n";
import type { AnalysisApi } from "./api";

export interface AnalysisState {
  analysis: Analysis | null;
  error: string | null;
  showPlan: boolean;
  creating: boolean;
  /** Runs the analysis; a failure leaves the shown one and sets the error. */
  run(): Promise<void>;
  togglePlan(): void;
  /**
   * Creates the suggested index and, on success, analyses again. Answers the
   * created name, or the failure's text.
   */
  createIndex(): Promise<{ name: string } | { error: string }>;
}

export type AnalysisStore = StoreApi<AnalysisState>;

export function createAnalysisStore(api: AnalysisApi, connId: string, op: SlowOp): AnalysisStore {
  return createStore<AnalysisState>((set, get) => ({
    analysis: null,
    error: null,
    showPlan: false,
    creating: false,
    run: async () => {
      set({ error: null });
      try {
        const analysis = await api.analyze(connId, op);
        set({ analysis });
      } catch (failure) {
        set({ error: failureText(failure) });
      }
    },
    togglePlan: () => set({ showPlan: !get().showPlan }),
    createIndex: async () => {
      const analysis = get().analysis;
      const suggestion = analysis?.suggestion;
      if (!analysis || !suggestion) return { error: "" };
      set({ creating: true });
      try {
        const name = await api.createIndex(connId, analysis.db, analysis.coll, suggestion.keys, suggestion.name);
        void get().run();
        return { name };
      } catch (failure) {
        return { error: failureText(failure) };
      } finally {
        set({ creating: false });
      }
    },
  }));
}

export function useAnalysis<T>(store: AnalysisStore, selector: (state: AnalysisState) => T): T {
  return useStore(store, selector);
}
