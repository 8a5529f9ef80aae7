/**
 * The documents view's state while its sub-tab lives: the typed and applied
 * queries, the page, its result and count, the history, the page size and
 * view mode, and the actions behind the view's buttons. Page runs are
 * numbered; only the latest may change what is shown.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { CountResult, DocsResult, Target } from "../../api";
import { learnFieldNames } from "../../components/editor/fieldNames";
import { commonMessages, countChallenge, errorMessages, failureText, sumChallenge, translator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { readStored, writeStored } from "../../lib/storage";
import type { ConfirmRequest, ToastKind } from "../../state/app";
import type { DocumentsApi } from "./api";
import { docsMessages } from "./messages";
import {
  DEFAULT_PAGE_SIZE,
  EMPTY_QUERY,
  historyKey,
  isBlankQuery,
  PAGE_SIZES,
  pagePlan,
  pushHistory,
  type QueryRecord,
  readQueryRecord,
  toFindQuery,
} from "./query";

/** The first of skip, limit and maxTimeMS that is not blank and not a whole number from 0 up. */
function invalidNumber(record: QueryRecord): string | undefined {
  const labels = { skip: "Skip", limit: "Limit", maxTimeMs: "MaxTimeMS" } as const;
  for (const key of ["skip", "limit", "maxTimeMs"] as const) {
    const text = record[key].trim();
    if (text === "") continue;
    if (!/^\d+$/.test(text) || !Number.isSafeInteger(Number(text))) return labels[key];
  }
  return undefined;
}
import { type Doc, hasId, shellText } from "../../lib/values";

export type ViewMode = "list" | "json" | "table";
const PAGE_SIZE_KEY = "msgt.pageSize";
const VIEW_MODE_KEY = "msgt.viewMode";

/** What the view needs of the frame. */
export interface DocumentsFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
}

export interface DocumentsData {
  typed: QueryRecord;
  applied: QueryRecord;
  history: QueryRecord[];
  pageSize: number;
  viewMode: ViewMode;
  result: DocsResult | null;
  page: number;
  count: CountResult | null;
  busy: boolean;
  /** The failure shown in the error box, turned into text when drawn so that it follows the language. */
  error: ViewError | null;
}

/** A back-end failure, or one of the view's own messages. */
export type ViewError = { failure: unknown } | { message: DocsMessageKey; params?: Record<string, string | number> };

type DocsMessageKey = Parameters<typeof td>[0];

/** The error box's text in the current language. */
export function viewErrorText(error: ViewError | null): string {
  if (error === null) return "";
  if ("failure" in error) return failureText(error.failure);
  return td(error.message, error.params);
}

export interface DocumentsActions {
  setTyped(record: QueryRecord): void;
  /** Applies the typed record, or the one given, and runs its first page. */
  applyQuery(record?: QueryRecord): void;
  /** Whether the record's numbers can be sent; when not, the error box says which and why. */
  numbersValid(record: QueryRecord): boolean;
  clear(): void;
  /** A filter handed over by another view: it replaces the typed filter and is applied. */
  applyFilter(filter: string): void;
  /** Runs one page; answers false when the server refused the query. */
  runPage(page: number, record?: QueryRecord, size?: number): Promise<boolean>;
  /** Runs the current page again and tells the tab that the data changed. */
  refresh(): void;
  setPageSize(size: number): void;
  setViewMode(mode: ViewMode): void;
  /** The whole document for an editor: fetched by id when a projection may have cut it; undefined on failure. */
  fullDocument(doc: Doc): Promise<Doc | undefined>;
  deleteOne(doc: Doc): Promise<void>;
  bulkDelete(): Promise<void>;
  copy(doc: Doc): Promise<void>;
}

export type DocumentsState = DocumentsData & DocumentsActions;

function storedPageSize(): number {
  const value = readStored<unknown>(PAGE_SIZE_KEY, DEFAULT_PAGE_SIZE);
  return PAGE_SIZES.includes(value as (typeof PAGE_SIZES)[number]) ? (value as number) : DEFAULT_PAGE_SIZE;
}

function storedViewMode(): ViewMode {
  const value = readStored<unknown>(VIEW_MODE_KEY, "list");
  return value === "json" || value === "table" ? value : "list";
}

function storedHistory(db: string, coll: string): QueryRecord[] {
  const value = readStored<unknown>(historyKey(db, coll), []);
  if (!Array.isArray(value)) return [];
  return value.map(readQueryRecord).filter((record): record is QueryRecord => record !== undefined);
}

const td = translator(docsMessages);
const tc = translator(commonMessages);
const te = translator(errorMessages);

export function createDocumentsStore(
  api: DocumentsApi,
  frame: DocumentsFrame,
  ns: Target,
  copyText: (text: string) => Promise<void>,
  onChanged: () => void = () => undefined,
): StoreApi<DocumentsState> {
  let request = 0;
  let queryRun = 0;
  return createStore<DocumentsState>()((set, get) => ({
    typed: EMPTY_QUERY,
    applied: EMPTY_QUERY,
    history: storedHistory(ns.db, ns.coll),
    pageSize: storedPageSize(),
    viewMode: storedViewMode(),
    result: null,
    page: 0,
    count: null,
    busy: false,
    error: null,

    setTyped: (typed) => set({ typed }),

    numbersValid: (record) => {
      const invalid = invalidNumber(record);
      if (invalid === undefined) return true;
      set({ error: { message: "docs.badNumber", params: { field: invalid } } });
      return false;
    },

    applyQuery: (record) => {
      const rec = record ?? get().typed;
      // The query is not sent; what was shown stays, with the reason above it.
      if (!get().numbersValid(rec)) return;
      set({ applied: rec });
      void get()
        .runPage(0, rec)
        .then((ok) => {
          // Only a query that ran goes into the history.
          if (!ok || isBlankQuery(rec)) return;
          const history = pushHistory(get().history, rec);
          set({ history });
          writeStored(historyKey(ns.db, ns.coll), history);
        });
    },

    clear: () => {
      set({ typed: EMPTY_QUERY });
      get().applyQuery(EMPTY_QUERY);
    },

    applyFilter: (filter) => {
      const record = { ...get().typed, filter };
      set({ typed: record });
      get().applyQuery(record);
    },

    runPage: async (page, record, size) => {
      const number = ++request;
      const latest = () => number === request;
      // The count belongs to the query of a first page; later pages of the same query keep it.
      if (page === 0) queryRun = number;
      const ownQuery = () => queryRun === number;
      const rec = record ?? get().applied;
      const pageLength = size ?? get().pageSize;
      set({ busy: true, error: null });
      const query = toFindQuery(rec);
      try {
        const answer = await api.find(ns, { ...query, ...pagePlan(query, page, pageLength) });
        if (!latest()) return true;
        set({ result: answer, page });
        learnFieldNames(`${ns.db}.${ns.coll}`, answer.docs);
        if (page === 0) {
          set({ count: null });
          api.count(ns, query.filter, query.maxTimeMs).then(
            (count) => {
              if (ownQuery()) set({ count });
            },
            () => undefined, // the total stays unknown
          );
        }
        return true;
      } catch (failure) {
        if (latest()) set({ error: { failure } });
        return false;
      } finally {
        if (latest()) set({ busy: false });
      }
    },

    refresh: () => {
      void get().runPage(get().page);
      onChanged();
    },

    setPageSize: (pageSize) => {
      set({ pageSize });
      writeStored(PAGE_SIZE_KEY, pageSize);
      void get().runPage(0, get().applied, pageSize);
    },

    setViewMode: (viewMode) => {
      set({ viewMode });
      writeStored(VIEW_MODE_KEY, viewMode);
    },

    fullDocument: async (doc) => {
      if (get().applied.projection.trim() === "" || !hasId(doc)) return doc;
      try {
        const answer = await api.find(ns, { filter: `{_id: ${shellText(doc._id)}}`, limit: 1 });
        const found = answer.docs[0];
        if (found === undefined) frame.toast("error", te("docs.notFound"));
        return found;
      } catch (failure) {
        frame.toast("error", failureText(failure));
        return undefined;
      }
    },

    deleteOne: async (doc) => {
      if (!hasId(doc)) return;
      const ok = await frame.confirm({
        title: td("docs.deleteTitle"),
        message: td("docs.deleteMessage", { id: shellText(doc._id) }),
        danger: true,
        confirmText: tc("common.delete"),
        challenge: sumChallenge(),
      });
      if (!ok) return;
      try {
        const deleted = await api.deleteOne(ns, doc._id);
        if (deleted === 0) frame.toast("error", te("docs.notFound"));
        else frame.toast("success", td("docs.deleted"));
        get().refresh();
      } catch (failure) {
        frame.toast("error", failureText(failure));
      }
    },

    bulkDelete: async () => {
      const applied = get().applied.filter;
      const filter = applied !== "" ? applied : "{}";
      let total: number;
      try {
        total = (await api.count(ns, filter)).count;
      } catch (failure) {
        frame.toast("error", failureText(failure));
        return;
      }
      const ok = await frame.confirm({
        title: td("docs.bulkDeleteTitle"),
        message: td("docs.bulkDeleteMessage", { n: total, count: formatNumber(total), filter }),
        danger: true,
        confirmText: td("docs.bulkDeleteConfirm", { count: formatNumber(total) }),
        challenge: countChallenge(total),
      });
      if (!ok) return;
      try {
        const deleted = await api.deleteMany(ns, filter);
        frame.toast("success", td("docs.bulkDeleted", { n: deleted, count: formatNumber(deleted) }));
        get().refresh();
      } catch (failure) {
        frame.toast("error", failureText(failure));
      }
    },

    copy: async (doc) => {
      await copyText(shellText(doc));
      frame.toast("info", td("docs.copied"));
    },
  }));
}

export const DocumentsStoreContext = createContext<StoreApi<DocumentsState> | null>(null);

function useDocumentsStore(): StoreApi<DocumentsState> {
  const store = useContext(DocumentsStoreContext);
  if (store === null) throw new Error("the documents view's store is missing");
  return store;
}

export function useDocuments<U>(selector: (state: DocumentsData) => U): U {
  return useStore(useDocumentsStore(), selector);
}

export function useDocumentsActions(): DocumentsActions {
  return useDocumentsStore().getState();
}
