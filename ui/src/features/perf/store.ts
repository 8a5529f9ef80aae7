/**
 * The state of one performance tab. Snapshots and ticks are merged outside
 * the rendered state; `render` copies them in, so a hidden or paused tab
 * costs no drawing.
 */
import { createStore, type StoreApi, useStore } from "zustand";

import type { PerfSnapshot, PerfTick, SlowOp } from "../../api";
import type { Interval } from "../../components/Card";
import { useAppStore } from "../../state/app";
import { EMPTY, type Merged, mergeSnapshot, mergeTick } from "./model";

export type SubView = "metrics" | "ops" | "slow" | "patterns";

export interface Detail {
  title: string;
  body: unknown;
}

export interface PerfState {
  interval: Interval;
  includeIdle: boolean;
  paused: boolean;
  /** What is on screen, copied from the merged data on render. */
  view: Merged;
  slowMs: string;
  /** The threshold the server was last known to have, to put back in the field after a refusal. */
  appliedSlowMs: string;
  filter: string;
  sub: SubView;
  detail: Detail | null;
  /** The slow operation whose analysis is open. */
  analysed: SlowOp | null;
  set(
    patch: Partial<
      Pick<
        PerfState,
        "interval" | "includeIdle" | "slowMs" | "appliedSlowMs" | "filter" | "sub" | "detail" | "analysed"
      >
    >,
  ): void;
  setPaused(paused: boolean): void;
  snapshot(snap: PerfSnapshot): void;
  /** Merges a tick; renders when `visible` and not paused. */
  tick(tick: PerfTick, visible: boolean): void;
  startFailed(text: string): void;
  render(): void;
  clearSlow(): void;
}

export type PerfStore = StoreApi<PerfState>;

export function createPerfStore(connId: string): PerfStore {
  let merged: Merged = EMPTY;
  return createStore<PerfState>((set, get) => ({
    interval: "1000",
    includeIdle: false,
    paused: false,
    view: EMPTY,
    slowMs: "",
    appliedSlowMs: "",
    filter: "",
    sub: "metrics",
    detail: null,
    analysed: null,
    set: (patch) => set(patch),
    setPaused: (paused) => {
      set({ paused });
      if (!paused) get().render();
    },
    snapshot: (snap) => {
      if (snap.slowMs !== null) {
        set({ slowMs: String(snap.slowMs), appliedSlowMs: String(snap.slowMs) });
      }
      const next = mergeSnapshot(merged, snap);
      if (next === merged) return;
      merged = next;
      get().render();
    },
    tick: (tick, visible) => {
      if (tick.connId !== connId) return;
      useAppStore.getState().setUnreachable(connId, tick.error !== null);
      merged = mergeTick(merged, tick);
      if (visible && !get().paused) get().render();
    },
    startFailed: (text) => {
      merged = { ...merged, shown: { ...merged.shown, error: text } };
      get().render();
    },
    render: () => set({ view: merged }),
    clearSlow: () => {
      merged = { ...merged, shown: { ...merged.shown, slow: [] } };
      set({ view: { ...get().view, shown: { ...get().view.shown, slow: [] } } });
    },
  }));
}

/** Reads a part of a performance tab's state in a view. */
export function usePerf<T>(store: PerfStore, selector: (state: PerfState) => T): T {
  return useStore(store, selector);
}
