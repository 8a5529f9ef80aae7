/**
 * The state of the import and export dialogs, one store per opening, with the
 * back end and the frame (toasts, confirmations, file dialogs) handed in so
 * that the dialogs' rules run without a page.
 *
 * Failures are kept as they came and drawn with `failureText`, so the error
 * boxes follow a switch of the language. Each run is one back-end job whose
 * "job-progress" records the view hands to `progressed`.
 */
import { createStore, type StoreApi, useStore } from "zustand";

import type { FileDialogOptions, FindQuery, ImportOptions, ImportPreview, ImportResult } from "../../api";
import type { Ns } from "../../api/navigator";
import { nameChallenge, translator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { newId } from "../../lib/ids";
import { IDLE_JOB, type JobActions, jobActions, type JobState, oneAtATime, runJob } from "../../lib/job";
import { readStored, writeStored } from "../../lib/storage";
import type { ConfirmRequest, ToastKind } from "../../state/app";
import type { TransferApi } from "./api";
import { importExportMessages } from "./messages";
import { csvColumns, formatOfPath, queryGiven } from "./transfer";

/** How long the import preview waits for the options to settle before it asks. */
const PREVIEW_WAIT_MS = 250;
const PREVIEW_LIMIT = 8;
const SCHEMA_SAMPLE = 500;

/** What the dialogs need of the frame. */
export interface TransferFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  openFile(options: FileDialogOptions): Promise<string | null>;
  saveFile(options: FileDialogOptions): Promise<string | null>;
}

/** The folder of the last file exported to or imported from. */
const FOLDER_KEY = "msgt.transfer.folder";

function lastFolder(): string {
  const stored: unknown = readStored<unknown>(FOLDER_KEY, "");
  return typeof stored === "string" && stored.startsWith("/") ? stored : "";
}

function rememberFolder(path: string): void {
  const cut = path.lastIndexOf("/");
  if (cut > 0) writeStored(FOLDER_KEY, path.slice(0, cut));
}

/** The export's suggested file: the namespace and the extension, in the last folder used when there is one. */
function exportDefaultPath(ns: Ns, extension: string): string {
  const name = `${ns.db}.${ns.coll}.${extension}`;
  const folder = lastFolder();
  return folder === "" ? name : `${folder}/${name}`;
}

// ---- import ----

export type ImportFormat = "json" | "csv";

export interface ImportData extends JobState {
  path: string | null;
  format: ImportFormat;
  delimiter: string;
  ignoreEmpty: boolean;
  stopOnError: boolean;
  dropFirst: boolean;
  fieldTypes: Record<string, string>;
  preview: ImportPreview | null;
  /** The preview's failure as it came; null when none. */
  previewFailure: unknown;
  previewing: boolean;
  result: ImportResult | null;
  /** The run's failure as it came; null when none. */
  runFailure: unknown;
}

type ImportChoices = Pick<
  ImportData,
  "format" | "delimiter" | "ignoreEmpty" | "stopOnError" | "dropFirst" | "fieldTypes"
>;

export interface ImportActions extends JobActions {
  /** Changes the options; those the preview depends on ask for a new preview. */
  set(patch: Partial<ImportChoices>): void;
  /** Asks for a file; its extension sets the format. */
  pick(): Promise<void>;
  /** Imports the file; resolves true once the back end answered (the collection may have changed). */
  run(): Promise<boolean>;
  /** Stops a waiting preview; call when the dialog goes. */
  dispose(): void;
}

export type ImportState = ImportData & ImportActions;
export type ImportStore = StoreApi<ImportState>;

const optionsOf = (s: ImportData): ImportOptions => ({
  format: s.format,
  delimiter: s.delimiter,
  fieldTypes: s.fieldTypes,
  ignoreEmpty: s.ignoreEmpty,
});

export function createImportStore(
  api: TransferApi,
  frame: TransferFrame,
  ns: Ns,
  { previewWaitMs = PREVIEW_WAIT_MS, jobId = newId() }: { previewWaitMs?: number; jobId?: string } = {},
): ImportStore {
  const t = () => translator(importExportMessages);
  return createStore<ImportState>()((set, get) => {
    // Numbered like the document pages: only the latest preview may be shown.
    let previewNo = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const askPreview = () => {
      const { path } = get();
      clearTimeout(timer);
      if (path === null) return;
      const number = ++previewNo;
      set({ previewing: true, previewFailure: null });
      const options = optionsOf(get());
      timer = setTimeout(() => {
        api.previewImport(path, options, PREVIEW_LIMIT).then(
          (preview) => {
            if (number === previewNo) set({ preview, previewing: false });
          },
          (failure: unknown) => {
            if (number === previewNo) set({ preview: null, previewFailure: failure, previewing: false });
          },
        );
      }, previewWaitMs);
    };

    return {
      path: null,
      format: "json",
      delimiter: ",",
      ignoreEmpty: true,
      stopOnError: false,
      dropFirst: false,
      fieldTypes: {},
      preview: null,
      previewFailure: null,
      previewing: false,
      result: null,
      runFailure: null,
      ...IDLE_JOB,
      ...jobActions(jobId, api.cancelJob, set),

      set: (patch) => {
        const before = optionsOf(get());
        set(patch);
        if (JSON.stringify(optionsOf(get())) !== JSON.stringify(before)) askPreview();
      },

      pick: async () => {
        const chosen = await frame.openFile({
          multiple: false,
          filters: [
            { name: "JSON / CSV", extensions: ["json", "jsonl", "ndjson", "csv", "tsv", "txt"] },
            { name: t()("ie.import.allFiles"), extensions: ["*"] },
          ],
        });
        if (chosen === null) return;
        rememberFolder(chosen);
        const chosenFormat = formatOfPath(chosen);
        set({
          path: chosen,
          format: chosenFormat.format,
          ...(chosenFormat.delimiter !== undefined ? { delimiter: chosenFormat.delimiter } : {}),
          fieldTypes: {},
          result: null,
        });
        askPreview();
      },

      run: oneAtATime(async () => {
        const state = get();
        const { path, stopOnError, dropFirst } = state;
        if (path === null || state.running) return false;
        if (dropFirst) {
          const ok = await frame.confirm({
            title: t()("ie.import.dropTitle"),
            message: t()("ie.import.dropMessage", { ns: `${ns.db}.${ns.coll}` }),
            danger: true,
            confirmText: t()("ie.import.dropConfirm"),
            challenge: nameChallenge("coll", ns.coll),
          });
          if (!ok) return false;
        }
        set({ runFailure: null });
        try {
          const answer = await runJob(set, () =>
            api.importFile({
              connId: ns.connId,
              db: ns.db,
              coll: ns.coll,
              ...optionsOf(state),
              path,
              stopOnError,
              dropFirst,
              jobId,
            }),
          );
          set({ result: answer });
          if (answer.failed === 0 && !answer.cancelled)
            frame.toast("success", t()("ie.import.done", { n: answer.inserted, count: formatNumber(answer.inserted) }));
          return true;
        } catch (failure) {
          set({ runFailure: failure });
          return false;
        }
      }, false),

      dispose: () => {
        clearTimeout(timer);
        previewNo++;
      },
    };
  });
}

// ---- export ----

export type ExportScope = "pipeline" | "query" | "all";
export type ExportFormat = "json" | "jsonl" | "csv";

export interface ExportData extends JobState {
  scope: ExportScope;
  format: ExportFormat;
  ejson: string;
  /** The CSV columns offered, once sampled; empty when the sample found none. */
  columns: string[] | null;
  selected: ReadonlySet<string>;
  loadingColumns: boolean;
  /** Columns the export could not write; the dialog stays open to name them. */
  dropped: string[];
  /** The run's failure as it came; null when none. */
  failure: unknown;
}

export interface ExportActions extends JobActions {
  setScope(scope: ExportScope): void;
  setEjson(ejson: string): void;
  /** Picks the format; the first choice of CSV samples the collection for its columns. */
  chooseFormat(format: ExportFormat): void;
  select(path: string, on: boolean): void;
  selectAll(): void;
  selectNone(): void;
  /** Asks for a file and exports to it; resolves true when the dialog may close. */
  run(): Promise<boolean>;
}

export type ExportState = ExportData & ExportActions;
export type ExportStore = StoreApi<ExportState>;

export interface ExportSource {
  ns: Ns;
  query?: FindQuery | undefined;
  pipeline?: string | undefined;
}

/** True when the CSV columns are offered and none is chosen. */
export function noColumnChosen(s: ExportData): boolean {
  return s.format === "csv" && s.columns !== null && s.columns.length > 0 && s.selected.size === 0;
}

export function createExportStore(
  api: TransferApi,
  frame: TransferFrame,
  { ns, query, pipeline }: ExportSource,
  { jobId = newId() }: { jobId?: string } = {},
): ExportStore {
  const t = () => translator(importExportMessages);
  return createStore<ExportState>()((set, get) => ({
    scope: pipeline !== undefined ? "pipeline" : queryGiven(query) ? "query" : "all",
    format: "json",
    ejson: "relaxed",
    columns: null,
    selected: new Set(),
    loadingColumns: false,
    dropped: [],
    failure: null,
    ...IDLE_JOB,
    ...jobActions(jobId, api.cancelJob, set),

    setScope: (scope) => set({ scope }),
    setEjson: (ejson) => set({ ejson }),

    chooseFormat: (format) => {
      set({ format });
      const { columns, loadingColumns, scope } = get();
      if (format !== "csv" || columns !== null || loadingColumns) return;
      set({ loadingColumns: true });
      const filter = scope === "query" && query?.filter !== undefined && query.filter !== "" ? query.filter : undefined;
      void api
        .sampleSchema(ns, filter, SCHEMA_SAMPLE)
        .then(
          (sample) => csvColumns(sample.fields),
          () => [],
        )
        .then((paths) => set({ columns: paths, selected: new Set(paths), loadingColumns: false }));
    },

    select: (path, on) => {
      const next = new Set(get().selected);
      if (on) next.add(path);
      else next.delete(path);
      set({ selected: next });
    },
    selectAll: () => set({ selected: new Set(get().columns ?? []) }),
    selectNone: () => set({ selected: new Set() }),

    run: oneAtATime(async () => {
      const { format, running } = get();
      if (running) return false;
      const path = await frame.saveFile({
        defaultPath: exportDefaultPath(ns, format),
        filters: [{ name: format.toUpperCase(), extensions: [format] }],
      });
      if (path === null || get().running) return false;
      rememberFolder(path);
      const { scope, ejson, columns, selected } = get();
      const fields =
        format === "csv" && columns !== null && columns.length > 0 ? columns.filter((c) => selected.has(c)) : undefined;
      set({ failure: null, dropped: [] });
      try {
        const answer = await runJob(set, () =>
          api.exportCollection({
            connId: ns.connId,
            db: ns.db,
            coll: ns.coll,
            path,
            format,
            jobId,
            ejson,
            ...(scope === "query" && query !== undefined ? { query } : {}),
            ...(scope === "pipeline" && pipeline !== undefined ? { pipeline } : {}),
            ...(fields !== undefined ? { fields } : {}),
          }),
        );
        frame.toast(
          "success",
          t()("ie.export.done", { n: answer.count, count: formatNumber(answer.count), path: answer.path }),
        );
        set({ dropped: answer.droppedColumns });
        return answer.droppedColumns.length === 0;
      } catch (failure) {
        set({ failure });
        return false;
      }
    }, false),
  }));
}

/** Reads a dialog's store; the view redraws when the selected part changes. */
export function useTransfer<S, U>(store: StoreApi<S>, selector: (state: S) => U): U {
  return useStore(store, selector);
}
