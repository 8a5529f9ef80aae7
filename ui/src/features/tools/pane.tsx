/**
 * What the tools' panes share: their props, the opening of the tab that
 * brings a new preset, and for the panes that run a back-end job, the store
 * they keep for their lifetime, its progress records and its disposal.
 */
import { useEffect, useState } from "react";

import { useJobEvents } from "../../hooks/useJobProgress";
import type { JobActions } from "../../lib/job";
import type { ToolsApi } from "./api";
import type { Preset } from "./model";
import { type PaneStore, type ToolsFrame, useTools } from "./store";

export interface PaneProps {
  api: ToolsApi;
  connId: string;
  databases: string[];
  preset: Preset;
  frame?: ToolsFrame;
}

/** Runs `apply` on each new opening of the tab (a new preset), and only then. */
export function usePresetOpening(preset: Preset, apply: (preset: Preset) => void): void {
  useEffect(() => {
    apply(preset);
    // Only a new opening of the tab is a new preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);
}

interface JobPaneActions extends JobActions {
  applyPreset(preset: Preset): void;
  dispose(): void;
}

/**
 * The store of a pane that runs a job: made once by `create`, told of the
 * job's progress and of each new preset, disposed of when the pane goes.
 * Its whole state, kept current.
 */
export function useJobPane<S extends JobPaneActions>(create: () => PaneStore<S>, preset: Preset): S {
  const [store] = useState(create);
  const state = useTools(store, (s) => s);
  useJobEvents(state.progressed);
  useEffect(() => () => store.getState().dispose(), [store]);
  usePresetOpening(preset, (opened) => store.getState().applyPreset(opened));
  return state;
}
