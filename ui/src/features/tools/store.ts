/**
 * The state of the dump and restore panes, one store per pane, with the back
 * end and the frame (toasts, confirmations, the file dialog, the navigator's
 * refresh) handed in so that the panes' rules run without a page.
 *
 * Each pane runs one back-end job, again and again under the same id; the
 * view hands its "job-progress" records to `progressed`. Failures are kept as
 * they came and drawn with `shownText`, so the error box follows a switch of
 * the language. Once the pane is gone (`dispose`) a late answer changes
 * nothing and says nothing.
 */
import { createStore, type StoreApi, useStore } from "zustand";

import type { DumpFileEntry, DumpRestoreResult, DumpResult, FileDialogOptions } from "../../api";
import { nameChallenge, translator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { newId } from "../../lib/ids";
import { IDLE_JOB, type JobActions, jobActions, type JobState, oneAtATime, runJob } from "../../lib/job";
import type { ShownFailure } from "../../lib/shownFailure";
import { readStored, writeStored } from "../../lib/storage";
import type { ConfirmRequest, ToastKind } from "../../state/app";
import type { ToolsApi } from "./api";
import { toolsMessages } from "./messages";
import {
  applyTargetDb,
  buildRows,
  dropGroups,
  type DumpForm,
  dumpReady,
  dumpRequest,
  folderOf,
  type Preset,
  presetApplies,
  restoreItems,
  type RestoreRow,
} from "./model";

const DUMP_DIR_KEY = "msgt.tools.dumpDir";
const GZIP_KEY = "msgt.tools.gzip";
const RESTORE_DIR_KEY = "msgt.tools.restoreDir";

/** A stored value of the wrong type counts as absent. */
function storedText(key: string): string {
  const value: unknown = readStored<unknown>(key, "");
  return typeof value === "string" ? value : "";
}

/** What the panes need of the frame. */
export interface ToolsFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  openFile(options: FileDialogOptions): Promise<string | null>;
  /** The connection's databases and collections changed. */
  refresh(connId: string): void;
}

interface PaneOptions {
  jobId?: string;
}

// ---- dump ----

export interface DumpData extends JobState {
  form: DumpForm;
  failure: ShownFailure;
  result: DumpResult | null;
}

export interface DumpActions extends JobActions {
  update(fields: Partial<DumpForm>): void;
  /** A new opening of the tab: its database and collection, unless a dump runs. */
  applyPreset(preset: Preset): void;
  chooseFolder(): Promise<void>;
  setGzip(gzip: boolean): void;
  run(): Promise<void>;
  dispose(): void;
}

export type DumpState = DumpData & DumpActions;
export type DumpStore = StoreApi<DumpState>;

export function createDumpStore(
  api: ToolsApi,
  frame: ToolsFrame,
  connId: string,
  { jobId = newId() }: PaneOptions = {},
): DumpStore {
  const t = () => translator(toolsMessages);
  let gone = false;
  return createStore<DumpState>()((set, get) => ({
    form: {
      scope: "db",
      db: "",
      coll: "",
      filter: "{}",
      outDir: storedText(DUMP_DIR_KEY),
      gzip: readStored<unknown>(GZIP_KEY, false) === true,
    },
    failure: null,
    result: null,
    ...IDLE_JOB,
    ...jobActions(jobId, api.cancelJob, set),

    update: (fields) => set({ form: { ...get().form, ...fields } }),

    applyPreset: (preset) => {
      if (get().running || !presetApplies(preset, "dump")) return;
      const coll = preset.coll ?? "";
      const { form } = get();
      set({
        form: {
          ...form,
          db: preset.db !== undefined && preset.db !== "" ? preset.db : form.db,
          coll,
          scope: coll !== "" ? "coll" : "db",
          filter: "{}",
        },
        result: null,
        failure: null,
      });
    },

    chooseFolder: async () => {
      const { outDir } = get().form;
      try {
        const folder = await frame.openFile({
          directory: true,
          multiple: false,
          ...(outDir !== "" ? { defaultPath: outDir } : {}),
        });
        if (folder === null) return;
        get().update({ outDir: folder });
        writeStored(DUMP_DIR_KEY, folder);
      } catch (failure) {
        set({ failure: { failure } });
      }
    },

    setGzip: (gzip) => {
      get().update({ gzip });
      writeStored(GZIP_KEY, gzip);
    },

    run: async () => {
      const { form, running } = get();
      if (!dumpReady(form) || running) return;
      set({ failure: null, result: null });
      try {
        const done = await runJob(set, () => api.dump(dumpRequest(connId, jobId, form)));
        if (gone) return;
        set({ result: done });
        frame.toast(
          "success",
          t()("tools.dump.done", { n: done.totalDocs, count: formatNumber(done.totalDocs), path: done.path }),
        );
      } catch (failure) {
        if (!gone) set({ failure: { failure } });
      }
    },

    dispose: () => {
      gone = true;
    },
  }));
}

// ---- restore ----

export interface RestoreData extends JobState {
  /** The database and collection the tab was opened for, applied to each inspected dump. */
  remembered: { db?: string; coll?: string };
  source: string | null;
  inspecting: boolean;
  entries: DumpFileEntry[] | null;
  rows: RestoreRow[];
  targetDb: string;
  dropFirst: boolean;
  restoreIndexes: boolean;
  failure: ShownFailure;
  result: DumpRestoreResult | null;
}

export interface RestoreActions extends JobActions {
  applyPreset(preset: Preset): void;
  /** Asks for a dump folder or file and inspects it; only the latest inspection shows. */
  choose(directory: boolean): Promise<void>;
  setRows(rows: RestoreRow[]): void;
  setTargetDb(db: string): void;
  /** Makes the target database every row's ("apply to all"). */
  applyTargetDb(): void;
  setDropFirst(on: boolean): void;
  setRestoreIndexes(on: boolean): void;
  run(): Promise<void>;
  dispose(): void;
}

export type RestoreState = RestoreData & RestoreActions;
export type RestoreStore = StoreApi<RestoreState>;

export function createRestoreStore(
  api: ToolsApi,
  frame: ToolsFrame,
  connId: string,
  { jobId = newId() }: PaneOptions = {},
): RestoreStore {
  const t = () => translator(toolsMessages);
  let gone = false;
  let inspections = 0;
  return createStore<RestoreState>()((set, get) => {
    const runOnce = async (): Promise<void> => {
      const { entries, rows, dropFirst, restoreIndexes, running } = get();
      if (entries === null || running) return;
      const items = restoreItems(entries, rows);
      if (items === null) {
        set({ failure: { text: () => translator(toolsMessages)("tools.restore.missingTarget") } });
        return;
      }
      if (items.length === 0) return;
      if (dropFirst) {
        for (const group of dropGroups(items)) {
          const only = items.length === 1 ? items[0] : undefined;
          const agreed = await frame.confirm({
            title: t()("tools.restore.dropTitle"),
            message: t()("tools.restore.dropMessage", {
              list: group.items.map((i) => `• ${i.targetDb}.${i.targetColl}`).join("\n"),
            }),
            danger: true,
            confirmText: t()("tools.restore.dropConfirm"),
            challenge: only !== undefined ? nameChallenge("coll", only.targetColl) : nameChallenge("db", group.db),
          });
          if (!agreed) return;
        }
      }
      set({ failure: null, result: null });
      try {
        const done = await runJob(set, () => api.restore({ connId, items, dropFirst, restoreIndexes, jobId }));
        if (gone) return;
        set({ result: done });
        const count = formatNumber(done.inserted);
        if (done.cancelled && done.unknown > 0)
          frame.toast("info", t()("tools.restore.cancelledUnknown", { count, unknown: formatNumber(done.unknown) }));
        else if (done.cancelled) frame.toast("info", t()("tools.restore.cancelled", { count }));
        else if (done.failed > 0 || done.errors.length > 0)
          frame.toast("error", t()("tools.restore.doneWithErrors", { count, failed: formatNumber(done.failed) }));
        else frame.toast("success", t()("tools.restore.done", { n: done.inserted, count }));
      } catch (failure) {
        if (!gone) set({ failure: { failure } });
      } finally {
        frame.refresh(connId);
      }
    };

    return {
      remembered: {},
      source: null,
      inspecting: false,
      entries: null,
      rows: [],
      targetDb: "",
      dropFirst: false,
      restoreIndexes: true,
      failure: null,
      result: null,
      ...IDLE_JOB,
      ...jobActions(jobId, api.cancelJob, set),

      applyPreset: (preset) => {
        if (get().running || !presetApplies(preset, "restore")) return;
        const remembered = {
          ...(preset.db !== undefined && preset.db !== "" ? { db: preset.db } : {}),
          ...(preset.coll !== undefined && preset.coll !== "" ? { coll: preset.coll } : {}),
        };
        const { entries } = get();
        set({
          remembered,
          targetDb: remembered.db ?? "",
          result: null,
          failure: null,
          ...(entries !== null ? { rows: buildRows(entries, remembered) } : {}),
        });
      },

      choose: async (directory) => {
        const start = storedText(RESTORE_DIR_KEY) || storedText(DUMP_DIR_KEY);
        let path: string | null;
        try {
          path = await frame.openFile({
            directory,
            multiple: false,
            ...(start !== "" ? { defaultPath: start } : {}),
            ...(directory ? {} : { filters: [{ name: "BSON", extensions: ["bson", "gz"] }] }),
          });
        } catch (failure) {
          set({ failure: { failure } });
          return;
        }
        if (path === null) return;
        writeStored(RESTORE_DIR_KEY, folderOf(path, directory));
        const mine = ++inspections;
        const latest = () => mine === inspections && !gone;
        set({ source: path, inspecting: true, failure: null, result: null, entries: null, rows: [] });
        try {
          const found = await api.inspect(path);
          if (!latest()) return;
          set({ entries: found, rows: buildRows(found, get().remembered) });
        } catch (failure) {
          if (latest()) set({ failure: { failure } });
        } finally {
          if (latest()) set({ inspecting: false });
        }
      },

      setRows: (rows) => set({ rows }),
      setTargetDb: (targetDb) => set({ targetDb }),
      applyTargetDb: () => {
        const { rows, entries, targetDb } = get();
        if (entries !== null) set({ rows: applyTargetDb(rows, entries, targetDb) });
      },
      setDropFirst: (dropFirst) => set({ dropFirst }),
      setRestoreIndexes: (restoreIndexes) => set({ restoreIndexes }),

      // From the click to the job's end, through the drop confirmations: a second start is ignored.
      run: oneAtATime(runOnce, undefined),

      dispose: () => {
        gone = true;
      },
    };
  });
}

/** A pane's store, as its view holds it. */
export type PaneStore<S> = StoreApi<S>;

/** Reads a pane's store; the view redraws when the selected part changes. */
export function useTools<S, U>(store: StoreApi<S>, selector: (state: S) => U): U {
  return useStore(store, selector);
}
