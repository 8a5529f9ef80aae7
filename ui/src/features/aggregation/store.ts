/**
 * The aggregation view's state while it is shown: the stage cards and their
 * previews on a sample, the typed text of text mode, and the last run's
 * result or failure, with what the view's buttons do. Each view (one per
 * collection tab) makes a store of its own.
 *
 * The view schedules the previews (a short while after the last change); the
 * store numbers them so that only the latest answer is shown.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { DocsResult, StagePreview, Target } from "../../api";
import { failureText, sumChallenge, translator } from "../../i18n";
import type { ShownFailure } from "../../lib/shownFailure";
import type { Doc } from "../../lib/values";
import type { ConfirmRequest, ToastKind } from "../../state/app";
import type { AggregationApi } from "./api";
import { aggMessages } from "./messages";
import { newStage, type PipelineStage, pipelineText, stagesFromParsed, stageText, writes } from "./pipeline";

/** The most documents a read-only run shows. */
export const RUN_LIMIT = 1000;

/** What the view needs of the frame. */
export interface AggregationFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
}

export interface AggregationData {
  stages: PipelineStage[];
  /** The preview of each card on the sample, by the card's id. */
  previews: Record<string, StagePreview>;
  /** The sample the previews start from; null before the first preview. */
  input: Doc[] | null;
  auto: boolean;
  sampleSize: number;
  /** True while a preview is under way. */
  loading: boolean;
  textMode: boolean;
  text: string;
  /** Why the typed text does not parse. */
  textError: ShownFailure;
  result: DocsResult | null;
  runError: ShownFailure;
  running: boolean;
}

export interface AggregationActions {
  setAuto(auto: boolean): void;
  setSampleSize(size: number): void;
  setText(text: string): void;
  change(index: number, stage: PipelineStage): void;
  move(index: number, delta: -1 | 1): void;
  /** Takes a card out; the last card gives way to an empty one. */
  remove(index: number): void;
  /** Adds an empty card after the one at `index`. */
  add(index: number): void;
  /** Shows the given cards (a saved pipeline) in stage mode. */
  choose(stages: PipelineStage[]): void;
  /** Previews every card on the sample; a failure shows as a toast. */
  preview(): Promise<void>;
  /** Runs the pipeline, once the user agreed when it writes; a failure shows in place of the result. */
  run(): Promise<void>;
  toText(): void;
  /** Back to the cards, made from the typed text; stays in text mode when it does not parse. */
  toStages(): Promise<void>;
  /** The cards to save: the typed text's in text mode (undefined when it does not parse). */
  stagesToSave(): Promise<PipelineStage[] | undefined>;
  backToPipeline(): void;
}

export type AggregationState = AggregationData & AggregationActions;

/** The pipeline as it would run: the typed text, or the enabled cards. */
export function pipelineOf(state: Pick<AggregationData, "textMode" | "text" | "stages">): string {
  return state.textMode ? state.text : pipelineText(state.stages.filter((stage) => stage.enabled));
}

export function createAggregationStore(
  ns: Target,
  api: AggregationApi,
  frame: AggregationFrame,
): StoreApi<AggregationState> {
  const t = () => translator(aggMessages);
  let previewNo = 0;

  return createStore<AggregationState>()((set, get) => {
    const editStages = (edit: (list: PipelineStage[]) => PipelineStage[]) => set({ stages: edit(get().stages) });

    /** The cards of the typed text; undefined after showing why it does not parse. */
    const parsedText = async (): Promise<PipelineStage[] | undefined> => {
      try {
        return stagesFromParsed(await api.parseStages(get().text));
      } catch (failure) {
        set({
          textError: failure instanceof Error && !("code" in failure) ? { text: () => failure.message } : { failure },
        });
        return undefined;
      }
    };

    return {
      stages: [newStage()],
      previews: {},
      input: null,
      auto: true,
      sampleSize: 10,
      loading: false,
      textMode: false,
      text: "",
      textError: null,
      result: null,
      runError: null,
      running: false,

      setAuto: (auto) => set({ auto }),
      setSampleSize: (sampleSize) => set({ sampleSize }),
      setText: (text) => set({ text }),
      change: (index, stage) => editStages((list) => list.map((item, i) => (i === index ? stage : item))),
      move: (index, delta) =>
        editStages((list) => {
          const next = [...list];
          const other = index + delta;
          if (other < 0 || other >= next.length) return list;
          [next[index], next[other]] = [next[other]!, next[index]!];
          return next;
        }),
      remove: (index) => editStages((list) => (list.length === 1 ? [newStage()] : list.filter((_, i) => i !== index))),
      add: (index) => editStages((list) => [...list.slice(0, index + 1), newStage(), ...list.slice(index + 1)]),
      choose: (stages) => set({ stages, textMode: false, textError: null }),

      preview: async () => {
        const number = ++previewNo;
        const { stages, sampleSize } = get();
        set({ loading: true });
        try {
          const [answers, first] = await Promise.all([
            api.previewStages(
              ns,
              stages.map((stage) => (stage.enabled ? stageText(stage) : null)),
              sampleSize,
            ),
            api.run(ns, "[]", { previewLimit: sampleSize }),
          ]);
          if (number !== previewNo) return;
          const previews: Record<string, StagePreview> = {};
          stages.forEach((stage, i) => {
            const answer = answers[i];
            if (answer !== undefined) previews[stage.id] = answer;
          });
          set({ previews, input: first.docs as Doc[] });
        } catch (failure) {
          if (number === previewNo) frame.toast("error", failureText(failure));
        } finally {
          if (number === previewNo) set({ loading: false });
        }
      },

      run: async () => {
        const { textMode, stages } = get();
        const pipeline = pipelineOf(get());
        // In text mode the text as typed decides whether the run writes, never the older cards.
        const decided = textMode ? await parsedText() : stages;
        if (decided === undefined) return;
        const writing = writes(decided);
        if (writing) {
          const ok = await frame.confirm({
            title: t()("agg.writeTitle"),
            message: t()("agg.writeMessage"),
            confirmText: t()("agg.run"),
            danger: true,
            challenge: sumChallenge(),
          });
          if (!ok) return;
        }
        set({ running: true, runError: null });
        try {
          const answer = await api.run(
            ns,
            pipeline,
            writing ? { allowDiskUse: true } : { allowDiskUse: true, previewLimit: RUN_LIMIT },
          );
          set({ result: answer });
          if (writing) frame.toast("success", t()("agg.executed"));
        } catch (failure) {
          set({ runError: { failure } });
        } finally {
          set({ running: false });
        }
      },

      toText: () => set({ text: pipelineText(get().stages), textError: null, textMode: true }),

      toStages: async () => {
        const cards = await parsedText();
        if (cards !== undefined) set({ stages: cards, textError: null, textMode: false });
      },

      stagesToSave: async () => (get().textMode ? parsedText() : get().stages),

      backToPipeline: () => set({ result: null, runError: null }),
    };
  });
}

export const AggregationStoreContext = createContext<StoreApi<AggregationState> | null>(null);

function useAggregationStore(): StoreApi<AggregationState> {
  const store = useContext(AggregationStoreContext);
  if (store === null) throw new Error("the aggregation store is used outside the aggregation view");
  return store;
}

/** Reads the aggregation view's data from inside the view; the view redraws when the selected part changes. */
export function useAggregation<U>(selector: (state: AggregationData) => U): U {
  return useStore(useAggregationStore(), selector);
}

/** The aggregation view's actions; they never change, so reading them redraws nothing. */
export function useAggregationActions(): AggregationActions {
  return useAggregationStore().getState();
}
