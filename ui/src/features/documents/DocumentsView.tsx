/**
 * The "Documents" sub-tab of a collection: query, page through the result
 * in one of three views, and change the data. The state and the actions
 * live in the view's store (store.ts); this file draws them.
 */
import "./documents.css";

import { useEffect, useMemo, useRef, useState } from "react";

import type { Ns } from "../../api/navigator";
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
import { usePublish } from "../../hooks/usePublish";
import { commonMessages, useLang, useTranslator } from "../../i18n";
import { copyText } from "../../lib/desktopShell";
import { formatMs, formatNumber } from "../../lib/format";
import { type Doc, recordJson } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { ExplainDialog } from "../explain";
import { ExportDialog } from "../transfer";
import { ImportDialog } from "../transfer";
import { documentsApi } from "./api";
import { BulkUpdateDialog } from "./BulkUpdateDialog";
import type { DocActions } from "./docActions";
import { DocumentEditor, type EditorRequest } from "./DocumentEditor";
import { DocumentListView } from "./DocumentListView";
import { DocumentJsonView } from "./JsonView";
import { docsMessages } from "./messages";
import {
  EMPTY_QUERY,
  isBlankQuery,
  nonBlankFields,
  PAGE_SIZES,
  pageInfo,
  type QueryRecord,
  sameQuery,
  toFindQuery,
} from "./query";
import { QueryBar } from "./QueryBar";
import { createDocumentsStore, DocumentsStoreContext, useDocuments, useDocumentsActions, viewErrorText } from "./store";
import { DocumentTableView } from "./TableView";

export interface DocumentsViewProps {
  tabId: string;
  ns: Ns;
  readOnly: boolean;
  onChanged: () => void;
}

export function DocumentsView(props: DocumentsViewProps) {
  const changed = useRef(props.onChanged);
  changed.current = props.onChanged;
  const [store] = useState(() =>
    createDocumentsStore(
      documentsApi,
      {
        toast: (kind, message) => useAppStore.getState().toast(kind, message),
        confirm: (request) => useAppStore.getState().confirm(request),
      },
      props.ns,
      copyText,
      () => changed.current(),
    ),
  );
  useEffect(() => {
    void store.getState().runPage(0, EMPTY_QUERY);
  }, [store]);
  return (
    <DocumentsStoreContext.Provider value={store}>
      <DocumentsBody {...props} />
    </DocumentsStoreContext.Provider>
  );
}

function DocumentsBody({ tabId, ns, readOnly }: DocumentsViewProps) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  const actions = useDocumentsActions();
  const typed = useDocuments((s) => s.typed);
  const applied = useDocuments((s) => s.applied);
  const history = useDocuments((s) => s.history);
  const pageSize = useDocuments((s) => s.pageSize);
  const viewMode = useDocuments((s) => s.viewMode);
  const result = useDocuments((s) => s.result);
  const page = useDocuments((s) => s.page);
  const count = useDocuments((s) => s.count);
  const busy = useDocuments((s) => s.busy);
  // Drawn from the failure on every render, so a language switch reaches it.
  useLang();
  const error = viewErrorText(useDocuments((s) => s.error));
  const filterRequest = useAppStore((s) => s.filterRequest);
  const [editor, setEditor] = useState<EditorRequest | null>(null);
  const [bulkUpdate, setBulkUpdate] = useState(false);
  const [explain, setExplain] = useState<QueryRecord | null>(null);
  const [later, setLater] = useState<"export" | "import" | null>(null);
  const [addMenu, setAddMenu] = useState(false);

  const lastFilterNonce = useRef<number | null>(null);
  useEffect(() => {
    if (filterRequest === null || filterRequest.tabId !== tabId) return;
    if (lastFilterNonce.current === filterRequest.nonce) return;
    lastFilterNonce.current = filterRequest.nonce;
    actions.applyFilter(filterRequest.filter);
  }, [filterRequest, tabId, actions]);

  const openEditor = async (mode: "edit" | "clone", doc: Doc) => {
    const full = await actions.fullDocument(doc);
    if (full !== undefined) setEditor({ mode, doc: full });
  };

  const docs = (result?.docs ?? []) as Doc[];
  const query = toFindQuery(applied);
  const info = pageInfo(query, page, pageSize, docs.length, count, busy);
  const totalText =
    info.total === undefined ? "…" : `${count?.estimated === true ? "~" : ""}${formatNumber(info.total)}`;

  // Taken once per page: the record is written as text at every drawing of the view.
  const shownDocs = result?.docs;
  const visibleDocuments = useMemo(() => (shownDocs ?? []).slice(0, 20).map(recordJson), [shownDocs]);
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
    visibleDocuments,
    readOnly: readOnly ? true : undefined,
  });

  const docActions: DocActions = {
    onCopy: (doc) => void actions.copy(doc),
    ...(readOnly
      ? {}
      : {
          onEdit: (doc: Doc) => void openEditor("edit", doc),
          onClone: (doc: Doc) => void openEditor("clone", doc),
          onDelete: (doc: Doc) => void actions.deleteOne(doc),
        }),
  };

  const [jsonKept, setJsonKept] = useState(false);
  if (viewMode === "json" && !jsonKept) setJsonKept(true);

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
  else
    content = (
      <>
        {/* Once shown, the JSON view stays, hidden, while another view is chosen: coming back to it paints at once. */}
        {(viewMode === "json" || jsonKept) && <DocumentJsonView docs={docs} active={viewMode === "json"} />}
        {viewMode === "table" && <DocumentTableView docs={docs} actions={docActions} />}
        {viewMode === "list" && <DocumentListView docs={docs} actions={docActions} virtual />}
      </>
    );

  return (
    <div className="docs-view" data-testid="documents-view">
      <QueryBar
        typed={typed}
        onTyped={actions.setTyped}
        onApply={actions.applyQuery}
        onClear={actions.clear}
        onExplain={() => {
          // A refused number is said as the query bar says it, not left to the explain call.
          if (actions.numbersValid(typed)) setExplain(typed);
        }}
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
            onClick={() => void actions.bulkDelete()}
          />
        )}
        <span className="spacer" />
        {result !== null && <span className="muted docs-elapsed">{formatMs(result.elapsedMs)}</span>}
        <span className="docs-range" data-testid="docs-range">
          {td("docs.range", { from: info.from, to: info.to, total: totalText })}
        </span>
        <IconButton title={td("docs.prevPage")} disabled={!info.canPrev} onClick={() => void actions.runPage(page - 1)}>
          <ChevronLeftIcon size={14} />
        </IconButton>
        <IconButton title={td("docs.nextPage")} disabled={!info.canNext} onClick={() => void actions.runPage(page + 1)}>
          <ChevronRightIcon size={14} />
        </IconButton>
        <select
          className="field docs-page-size"
          value={pageSize}
          aria-label={td("docs.perPage", { n: pageSize })}
          onChange={(e) => actions.setPageSize(Number(e.target.value))}
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {td("docs.perPage", { n: size })}
            </option>
          ))}
        </select>
        <SegmentedChoice
          value={viewMode}
          onChange={actions.setViewMode}
          options={[
            { value: "list", label: <ListIcon size={14} />, title: td("docs.view.list") },
            { value: "json", label: <BracesIcon size={14} />, title: td("docs.view.json") },
            { value: "table", label: <TableIcon size={14} />, title: td("docs.view.table") },
          ]}
        />
        <IconButton title={tc("common.refresh")} onClick={actions.refresh}>
          <RefreshIcon size={14} className={busy ? "spinner" : undefined} />
        </IconButton>
      </div>
      <ErrorBox text={error} />
      <div className="docs-content">{content}</div>
      {editor !== null && (
        <DocumentEditor ns={ns} request={editor} onClose={() => setEditor(null)} onSuccess={actions.refresh} />
      )}
      {bulkUpdate && (
        <BulkUpdateDialog
          ns={ns}
          filter={applied.filter}
          onClose={() => setBulkUpdate(false)}
          onSuccess={actions.refresh}
        />
      )}
      {explain !== null && <ExplainDialog ns={ns} query={toFindQuery(explain)} onClose={() => setExplain(null)} />}
      {later === "export" && <ExportDialog ns={ns} query={toFindQuery(applied)} onClose={() => setLater(null)} />}
      {later === "import" && <ImportDialog ns={ns} onClose={() => setLater(null)} onDone={actions.refresh} />}
    </div>
  );
}
