/**
 * The "Documents" sub-tab of a collection: query, page through the result
 * in one of three views, and change the data. Page runs are numbered; only
 * the latest may change what is shown.
 */
import "./documents.css";

import { useCallback, useEffect, useRef, useState } from "react";

import type { CountResult, DocsResult } from "../../api";
import { Button, IconButton, Spinner } from "../../components/Button";
import { EmptyState } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { SegmentedChoice } from "../../components/forms";
import {
  BracesIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  DownloadIcon,
  ListIcon,
  PlusIcon,
  RefreshIcon,
  TableIcon,
  TrashIcon,
} from "../../components/icons";
import { Modal } from "../../components/Modal";
import {
  commonMessages,
  countChallenge,
  errorMessages,
  failureText,
  sumChallenge,
  translator,
  useTranslator,
} from "../../i18n";
import { formatMs, formatNumber } from "../../lib/format";
import { copyText } from "../../lib/platform";
import { readStored, writeStored } from "../../lib/storage";
import { useAppStore } from "../../state/app";
import { usePublish } from "../context/ScreenTracker";
import { docsMessages } from "../docs/messages";
import { BulkUpdateDialog } from "../editor/BulkUpdateDialog";
import { DocumentEditor, type EditorRequest } from "../editor/DocumentEditor";
import { ExplainDialog } from "../explain/ExplainDialog";
import type { Ns } from "../navigator/api";
import { learnFieldNames } from "../query/fieldNames";
import { documentsApi } from "./api";
import { type DocActions, DocumentJsonView, DocumentListView, DocumentTableView } from "./DocumentViews";
import {
  DEFAULT_PAGE_SIZE,
  EMPTY_QUERY,
  historyKey,
  isBlankQuery,
  nonBlankFields,
  PAGE_SIZES,
  pageInfo,
  pagePlan,
  pushHistory,
  type QueryRecord,
  readQueryRecord,
  sameQuery,
  toFindQuery,
} from "./query";
import { QueryBar } from "./QueryBar";
import { type Doc, hasId, plainJson, shellText } from "./values";

export type ViewMode = "list" | "json" | "table";
const PAGE_SIZE_KEY = "msgt.pageSize";
const VIEW_MODE_KEY = "msgt.viewMode";

export interface DocumentsViewProps {
  tabId: string;
  ns: Ns;
  readOnly: boolean;
  onChanged: () => void;
}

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

const te = translator(errorMessages);

export function DocumentsView({ tabId, ns, readOnly, onChanged }: DocumentsViewProps) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  const { connId, db, coll } = ns;
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const filterRequest = useAppStore((s) => s.filterRequest);

  const [typed, setTyped] = useState<QueryRecord>(EMPTY_QUERY);
  const [applied, setApplied] = useState<QueryRecord>(EMPTY_QUERY);
  const [history, setHistory] = useState<QueryRecord[]>(() => storedHistory(db, coll));
  const [pageSize, setPageSize] = useState(storedPageSize);
  const [viewMode, setViewModeState] = useState<ViewMode>(storedViewMode);
  const [result, setResult] = useState<DocsResult | null>(null);
  const [page, setPage] = useState(0);
  const [count, setCount] = useState<CountResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [editor, setEditor] = useState<EditorRequest | null>(null);
  const [bulkUpdate, setBulkUpdate] = useState(false);
  const [explain, setExplain] = useState<QueryRecord | null>(null);
  const [later, setLater] = useState<"export" | "import" | null>(null);
  const [addMenu, setAddMenu] = useState(false);
  const request = useRef(0);
  const state = useRef({ applied, page, pageSize });
  state.current = { applied, page, pageSize };

  const runPage = useCallback(
    async (pageIndex: number, record?: QueryRecord, size?: number) => {
      const number = ++request.current;
      const latest = () => number === request.current;
      const rec = record ?? state.current.applied;
      const pageLength = size ?? state.current.pageSize;
      setBusy(true);
      setError("");
      const query = toFindQuery(rec);
      try {
        const answer = await documentsApi.find(ns, { ...query, ...pagePlan(query, pageIndex, pageLength) });
        if (!latest()) return;
        setResult(answer);
        setPage(pageIndex);
        learnFieldNames(`${db}.${coll}`, answer.docs);
        if (pageIndex === 0) {
          setCount(null);
          documentsApi.count(ns, query.filter, query.maxTimeMs).then(
            (value) => latest() && setCount(value),
            () => undefined,
          );
        }
      } catch (failure) {
        if (latest()) setError(failureText(failure));
      } finally {
        if (latest()) setBusy(false);
      }
    },
    // The namespace fields identify the collection; the record and sizes come from the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [connId, db, coll],
  );

  const applyQuery = useCallback(
    (record?: QueryRecord) => {
      const rec = record ?? typed;
      setApplied(rec);
      state.current.applied = rec;
      void runPage(0, rec);
      if (!isBlankQuery(rec)) {
        setHistory((old) => {
          const next = pushHistory(old, rec);
          writeStored(historyKey(db, coll), next);
          return next;
        });
      }
    },
    [typed, runPage, db, coll],
  );

  useEffect(() => {
    setTyped(EMPTY_QUERY);
    setApplied(EMPTY_QUERY);
    state.current.applied = EMPTY_QUERY;
    setHistory(storedHistory(db, coll));
    void runPage(0, EMPTY_QUERY);
  }, [connId, db, coll, runPage]);

  const lastFilterNonce = useRef<number | null>(null);
  useEffect(() => {
    if (filterRequest === null || filterRequest.tabId !== tabId) return;
    if (lastFilterNonce.current === filterRequest.nonce) return;
    lastFilterNonce.current = filterRequest.nonce;
    const record = { ...typed, filter: filterRequest.filter };
    setTyped(record);
    applyQuery(record);
  }, [filterRequest, tabId, typed, applyQuery]);

  const refresh = () => {
    void runPage(page);
    onChanged();
  };

  const setViewMode = (mode: ViewMode) => {
    setViewModeState(mode);
    writeStored(VIEW_MODE_KEY, mode);
  };

  const choosePageSize = (size: number) => {
    setPageSize(size);
    writeStored(PAGE_SIZE_KEY, size);
    void runPage(0, applied, size);
  };

  /** The whole document by its id when a projection may have cut it, so a save keeps every field. */
  const fullDocument = async (doc: Doc): Promise<Doc | undefined> => {
    if (applied.projection.trim() === "" || !hasId(doc)) return doc;
    try {
      const answer = await documentsApi.find(ns, { filter: `{_id: ${shellText(doc._id)}}`, limit: 1 });
      const found = answer.docs[0] as Doc | undefined;
      if (found === undefined) toast("error", te("docs.notFound"));
      return found;
    } catch (failure) {
      toast("error", failureText(failure));
      return undefined;
    }
  };

  const openEditor = async (mode: "edit" | "clone", doc: Doc) => {
    const full = await fullDocument(doc);
    if (full !== undefined) setEditor({ mode, doc: full });
  };

  const deleteOne = async (doc: Doc) => {
    if (!hasId(doc)) return;
    const ok = await confirm({
      title: td("docs.deleteTitle"),
      message: td("docs.deleteMessage", { id: shellText(doc._id) }),
      danger: true,
      confirmText: tc("common.delete"),
      challenge: sumChallenge(),
    });
    if (!ok) return;
    try {
      await documentsApi.deleteOne(ns, doc._id);
      toast("success", td("docs.deleted"));
      refresh();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  const bulkDelete = async () => {
    const filter = applied.filter !== "" ? applied.filter : "{}";
    let total: number;
    try {
      total = (await documentsApi.count(ns, filter)).count;
    } catch (failure) {
      toast("error", failureText(failure));
      return;
    }
    const ok = await confirm({
      title: td("docs.bulkDeleteTitle"),
      message: td("docs.bulkDeleteMessage", { n: total, count: formatNumber(total), filter }),
      danger: true,
      confirmText: td("docs.bulkDeleteConfirm", { count: formatNumber(total) }),
      challenge: countChallenge(total),
    });
    if (!ok) return;
    try {
      const deleted = await documentsApi.deleteMany(ns, filter);
      toast("success", td("docs.bulkDeleted", { n: deleted, count: formatNumber(deleted) }));
      refresh();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  const docs = (result?.docs ?? []) as Doc[];
  const query = toFindQuery(applied);
  const info = pageInfo(query, page, pageSize, docs.length, count, busy);
  const totalText =
    info.total === undefined ? "…" : `${count?.estimated === true ? "~" : ""}${formatNumber(info.total)}`;

  usePublish(tabId, "documents", {
    appliedQuery: nonBlankFields(applied),
    typedButNotRun: sameQuery(typed, applied) ? undefined : nonBlankFields(typed),
    page: page + 1,
    pageSize,
    showing: docs.length > 0 ? `${info.from}–${info.to}` : "0",
    total: info.total,
    viewMode,
    queryTimeMs: result !== null ? Math.round(result.elapsedMs) : undefined,
    error: error !== "" ? error : undefined,
    visibleDocuments: docs.slice(0, 20).map(plainJson),
    readOnly: readOnly ? true : undefined,
  });

  const actions: DocActions = {
    onCopy: (doc) => {
      void copyText(shellText(doc)).then(() => toast("info", td("docs.copied")));
    },
    ...(readOnly
      ? {}
      : {
          onEdit: (doc: Doc) => void openEditor("edit", doc),
          onClone: (doc: Doc) => void openEditor("clone", doc),
          onDelete: (doc: Doc) => void deleteOne(doc),
        }),
  };

  let content;
  if (result === null && busy)
    content = (
      <div className="docs-loading">
        <Spinner />
      </div>
    );
  else if (result !== null && docs.length === 0 && error === "")
    content = (
      <EmptyState
        title={td("docs.emptyTitle")}
        body={isBlankQuery(applied) ? td("docs.emptyCollection") : td("docs.emptyQuery")}
      />
    );
  else if (viewMode === "json") content = <DocumentJsonView docs={docs} />;
  else if (viewMode === "table") content = <DocumentTableView docs={docs} actions={actions} />;
  else content = <DocumentListView docs={docs} actions={actions} />;

  return (
    <div className="docs-view" data-testid="documents-view">
      <QueryBar
        typed={typed}
        onTyped={setTyped}
        onApply={applyQuery}
        onClear={() => {
          setTyped(EMPTY_QUERY);
          applyQuery(EMPTY_QUERY);
        }}
        onExplain={() => setExplain(typed)}
        history={history}
        busy={busy}
      />
      <div className="docs-actions">
        {!readOnly && (
          <div className="docs-add" onMouseLeave={() => setAddMenu(false)}>
            <Button
              variant="primary"
              size="sm"
              icon={<PlusIcon size={13} />}
              label={td("docs.addData")}
              aria-expanded={addMenu}
              onClick={() => setAddMenu(!addMenu)}
            />
            {addMenu && (
              <div className="docs-add-menu" role="menu">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setAddMenu(false);
                    setEditor({ mode: "insert" });
                  }}
                >
                  {td("docs.insertDocument")}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setAddMenu(false);
                    setLater("import");
                  }}
                >
                  {td("docs.importFile")}
                </button>
              </div>
            )}
          </div>
        )}
        <Button
          size="sm"
          icon={<DownloadIcon size={13} />}
          label={td("docs.export")}
          onClick={() => setLater("export")}
        />
        {!readOnly && <Button size="sm" label={td("docs.update")} onClick={() => setBulkUpdate(true)} />}
        {!readOnly && (
          <Button
            size="sm"
            variant="danger"
            icon={<TrashIcon size={13} />}
            label={tc("common.delete")}
            onClick={() => void bulkDelete()}
          />
        )}
        <span className="spacer" />
        {result !== null && <span className="muted docs-elapsed">{formatMs(result.elapsedMs)}</span>}
        <span className="docs-range" data-testid="docs-range">
          {td("docs.range", { from: info.from, to: info.to, total: totalText })}
        </span>
        <IconButton title={td("docs.prevPage")} disabled={!info.canPrev} onClick={() => void runPage(page - 1)}>
          <ChevronLeftIcon size={14} />
        </IconButton>
        <IconButton title={td("docs.nextPage")} disabled={!info.canNext} onClick={() => void runPage(page + 1)}>
          <ChevronRightIcon size={14} />
        </IconButton>
        <select
          className="field docs-page-size"
          value={pageSize}
          aria-label={td("docs.perPage", { n: pageSize })}
          onChange={(e) => choosePageSize(Number(e.target.value))}
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {td("docs.perPage", { n: size })}
            </option>
          ))}
        </select>
        <SegmentedChoice
          value={viewMode}
          onChange={setViewMode}
          options={[
            { value: "list", label: <ListIcon size={14} />, title: td("docs.view.list") },
            { value: "json", label: <BracesIcon size={14} />, title: td("docs.view.json") },
            { value: "table", label: <TableIcon size={14} />, title: td("docs.view.table") },
          ]}
        />
        <IconButton title={tc("common.refresh")} onClick={refresh}>
          <RefreshIcon size={14} className={busy ? "spinner" : undefined} />
        </IconButton>
      </div>
      <ErrorBox text={error} />
      <div className="docs-content">{content}</div>
      {editor !== null && (
        <DocumentEditor ns={ns} request={editor} onClose={() => setEditor(null)} onSuccess={refresh} />
      )}
      {bulkUpdate && (
        <BulkUpdateDialog ns={ns} filter={applied.filter} onClose={() => setBulkUpdate(false)} onSuccess={refresh} />
      )}
      {explain !== null && <ExplainDialog ns={ns} query={toFindQuery(explain)} onClose={() => setExplain(null)} />}
      {later !== null && (
        <Modal
          title={later === "export" ? td("docs.export") : td("docs.importFile")}
          onClose={() => setLater(null)}
          width={520}
        >
          <EmptyState title={later === "export" ? td("docs.export") : td("docs.importFile")} />
        </Modal>
      )}
    </div>
  );
}
