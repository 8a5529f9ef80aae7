/**
 * The three renderings of a page of documents: cards with a collapsible
 * tree, the read-only shell-syntax text, and a virtualised table. Every key
 * and value is drawn as text, never as markup.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { createContext, type Key, memo, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { IconButton } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ChevronDownIcon, ChevronRightIcon, CloneIcon, CopyIcon, PencilIcon, TrashIcon } from "../../components/icons";
import { commonMessages, type LanguageCode, translator, useLang, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import {
  bsonTypeName,
  type Doc,
  documentEntries,
  hasId,
  inlineValueText,
  isContainer,
  isPlainObject,
  shellListText,
  shellText,
  typeClass,
  type TypeName,
  type Value,
} from "../../lib/values";
import { docsMessages } from "./messages";

/** What a view may offer on one document; a control shows only when its action is given. */
export interface DocActions {
  onEdit?: (doc: Doc) => void;
  onCopy?: (doc: Doc) => void;
  onClone?: (doc: Doc) => void;
  onDelete?: (doc: Doc) => void;
}

/** Edit and Delete need the document's id; a document shown without one offers neither. */
function actionsFor(doc: Doc, actions: DocActions): DocActions {
  if (hasId(doc)) return actions;
  const { onEdit: _edit, onDelete: _delete, ...rest } = actions;
  return rest;
}

// ---------------------------------------------------------------- tree and list

/**
 * The open rows of a list's trees, by card position and key path. They live
 * in the list rather than in each row, so a card that scrolls out of the
 * rendered range and back keeps its rows open.
 */
interface OpenRows {
  isOpen(path: string): boolean;
  toggle(path: string): void;
}

const OpenRowsContext = createContext<OpenRows | null>(null);

function useOpenRows(docs: readonly Doc[]): OpenRows {
  const [state, setState] = useState<{ docs: readonly Doc[]; open: ReadonlySet<string> }>({ docs, open: new Set() });
  // A new list starts with every row closed.
  const open = useMemo(() => (state.docs === docs ? state.open : new Set<string>()), [state, docs]);
  const toggle = useCallback(
    (path: string) =>
      setState((previous) => {
        const next = new Set(previous.docs === docs ? previous.open : []);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return { docs, open: next };
      }),
    [docs],
  );
  return useMemo(() => ({ isOpen: (path: string) => open.has(path), toggle }), [open, toggle]);
}

/** Characters of a value a tree shows before "show all". */
const VALUE_SHOWN = 300;
/** Characters of a value a table cell holds. */
const CELL_SHOWN = 1000;
/** Rows of an open container (or fields of a card) shown at first, and added by each "show more". */
const CHILDREN_SHOWN = 100;

/** The number of a container's entries, without building them. */
function entryCount(value: Doc | Value[]): number {
  return Array.isArray(value) ? value.length : Object.keys(value).length;
}

/** The first `n` (key, value) pairs of a container. */
function firstEntries(value: Doc | Value[], n: number): [string, Value][] {
  if (Array.isArray(value)) return value.slice(0, n).map((element, index) => [String(index), element]);
  return documentEntries(value).slice(0, n);
}

/** A value's inline text cut to `n` characters and "…"; a long string is cut before it is quoted. */
function cutInlineText(value: Value, n: number): string {
  if (typeof value === "string") {
    return value.length <= n ? JSON.stringify(value) : `${JSON.stringify(value.slice(0, n)).slice(0, -1)}…`;
  }
  const text = inlineValueText(value);
  return text.length <= n ? text : `${text.slice(0, n)}…`;
}

/**
 * A value's inline text. A short one is a plain text element, with nothing
 * of its own to keep: a page of cards holds hundreds of them.
 */
function valueText(value: Value, type: TypeName) {
  const text = typeof value === "string" ? null : inlineValueText(value);
  const length = text === null ? (value as string).length : text.length;
  if (length <= VALUE_SHOWN) {
    return (
      <span className={`tree-value mono selectable ${typeClass(type)}`} title={type}>
        {text ?? inlineValueText(value)}
      </span>
    );
  }
  return <LongValue value={value} type={type} length={length} />;
}

/**
 * A long value, shortened past VALUE_SHOWN characters with a way to see it
 * whole (in a box that scrolls, so a long value never fills the card). A
 * long text is cut before it is quoted, never quoted whole to be cut.
 */
function LongValue({ value, type, length }: { value: Value; type: TypeName; length: number }) {
  const td = useTranslator(docsMessages);
  const [whole, setWhole] = useState(false);
  const className = `tree-value mono selectable ${typeClass(type)}`;
  const shown = whole ? inlineValueText(value) : cutInlineText(value, VALUE_SHOWN);
  return (
    <span className="tree-long">
      <span className={whole ? `${className} tree-value-whole` : className} title={type} data-testid="tree-value">
        {shown}
      </span>
      <button type="button" className="tree-more" onClick={() => setWhole(!whole)}>
        {whole ? td("docs.tree.showLess") : td("docs.tree.showAll", { count: formatNumber(length) })}
      </button>
    </span>
  );
}

/** A row's indent: none at the top level, where most rows are, so they carry no style of their own. */
function indent(depth: number, base = 0) {
  return depth > 0 ? { paddingLeft: base + depth * 16 } : undefined;
}

/** The first rows of a long list, and a button that shows the next ones. */
function MoreRows({
  total,
  shown,
  depth,
  onMore,
}: {
  total: number;
  shown: number;
  depth: number;
  onMore: () => void;
}) {
  const td = useTranslator(docsMessages);
  if (shown >= total) return null;
  return (
    <div className="tree-row" style={indent(depth)}>
      <span className="tree-chevron-space" />
      <button type="button" className="tree-more" onClick={onMore}>
        {td("docs.tree.more", { count: formatNumber(Math.min(CHILDREN_SHOWN, total - shown)) })}
      </button>
    </div>
  );
}

interface RowProps {
  name: string;
  value: Value;
  depth: number;
  index: boolean;
  path: string;
}

/**
 * One key and its value. A value that is not a container is drawn by a plain
 * function, without state or subscriptions of its own: most rows of a page
 * of cards are such rows.
 */
const TreeRow = memo(function TreeRow(props: RowProps) {
  if (isContainer(props.value)) return <ContainerRow {...props} />;
  const { name, value, depth, index } = props;
  return (
    <div className="tree-row tree-leaf" style={indent(depth, LEAF_INDENT)}>
      <span className={index ? "tree-key mono muted" : "tree-key mono"}>{name}</span>
      <span className="muted">:</span>
      {valueText(value, bsonTypeName(value))}
    </div>
  );
});

/** Where a leaf row's key starts: after the chevron's place and the gap that follows it (see documents.css). */
const LEAF_INDENT = 18;

function ContainerRow({ name, value, depth, index, path }: RowProps) {
  const td = useTranslator(docsMessages);
  const rows = useContext(OpenRowsContext);
  const [ownOpen, setOwnOpen] = useState(false);
  const open = rows !== null ? rows.isOpen(path) : ownOpen;
  const setOpen = (next: boolean) => (rows !== null ? rows.toggle(path) : setOwnOpen(next));
  const [shownRows, setShownRows] = useState(CHILDREN_SHOWN);
  const container = value as Doc | Value[];
  const count = entryCount(container);
  const type = bsonTypeName(value);
  return (
    <>
      <div className="tree-row" style={indent(depth)}>
        {count > 0 ? (
          <button
            type="button"
            className="tree-chevron"
            aria-expanded={open}
            aria-label={name}
            onClick={() => setOpen(!open)}
          >
            {open ? <ChevronDownIcon size={11} /> : <ChevronRightIcon size={11} />}
          </button>
        ) : (
          <span className="tree-chevron-space" />
        )}
        <span className={index ? "tree-key mono muted" : "tree-key mono"}>{name}</span>
        <span className="muted">:</span>
        <button type="button" className="tree-summary muted" onClick={() => setOpen(!open)}>
          {type === "Array" ? `Array (${count})` : td("docs.tree.object", { n: count })}
        </button>
      </div>
      {open &&
        firstEntries(container, shownRows).map(([key, child]) => (
          <TreeRow
            key={key}
            name={key}
            value={child}
            depth={depth + 1}
            index={type === "Array"}
            path={`${path}\u0000${key}`}
          />
        ))}
      {open && (
        <MoreRows
          total={count}
          shown={shownRows}
          depth={depth + 1}
          onMore={() => setShownRows(shownRows + CHILDREN_SHOWN)}
        />
      )}
    </>
  );
}

function CardToolbar({ doc, actions }: { doc: Doc; actions: DocActions }) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  return (
    <div className="doc-card-tools">
      {actions.onEdit && (
        <IconButton title={tc("common.edit")} onClick={() => actions.onEdit?.(doc)}>
          <PencilIcon size={13} />
        </IconButton>
      )}
      {actions.onCopy && (
        <IconButton title={tc("common.copy")} onClick={() => actions.onCopy?.(doc)}>
          <CopyIcon size={13} />
        </IconButton>
      )}
      {actions.onClone && (
        <IconButton title={td("docs.action.clone")} onClick={() => actions.onClone?.(doc)}>
          <CloneIcon size={13} />
        </IconButton>
      )}
      {actions.onDelete && (
        <IconButton title={tc("common.delete")} danger onClick={() => actions.onDelete?.(doc)}>
          <TrashIcon size={13} />
        </IconButton>
      )}
    </div>
  );
}

function DocumentCard({ doc, position, actions }: { doc: Doc; position: number; actions: DocActions }) {
  const own = actionsFor(doc, actions);
  const [shownRows, setShownRows] = useState(CHILDREN_SHOWN);
  const total = isPlainObject(doc) ? entryCount(doc) : 0;
  const entries = isPlainObject(doc) ? firstEntries(doc, shownRows) : [];
  return (
    <div
      className="doc-card"
      data-testid="doc-card"
      onDoubleClick={(event) => {
        if ((event.target as Element).closest("button") === null) own.onEdit?.(doc);
      }}
    >
      <CardToolbar doc={doc} actions={own} />
      {entries.map(([key, value]) => (
        <TreeRow key={key} name={key} value={value} depth={0} index={false} path={`${position}\u0000${key}`} />
      ))}
      <MoreRows total={total} shown={shownRows} depth={0} onMore={() => setShownRows(shownRows + CHILDREN_SHOWN)} />
    </div>
  );
}

const CARD_GAP = 8;
const CARD_OVERSCAN = 3;
const FIRST_CARDS = 12;

/** A card's likely height before it is measured: its padding and one 20 px row per top-level field. */
function cardEstimate(doc: Doc | undefined): number {
  const fields = doc !== undefined && isPlainObject(doc) ? Object.keys(doc).length : 1;
  return 26 + 20 * fields;
}

/**
 * Cards of documents. With `virtual` the list is its own scroller and only
 * the cards in and near the visible range exist in the page, so a page of a
 * thousand documents paints as fast as a page of twenty.
 */
export function DocumentListView({
  docs,
  actions,
  virtual = false,
}: {
  docs: readonly Doc[];
  actions: DocActions;
  virtual?: boolean;
}) {
  const rows = useOpenRows(docs);
  return (
    <OpenRowsContext.Provider value={rows}>
      {virtual ? (
        <VirtualCards docs={docs} actions={actions} />
      ) : (
        <div className="doc-list" data-testid="doc-list">
          {docs.map((doc, position) => (
            <DocumentCard key={position} doc={doc} position={position} actions={actions} />
          ))}
        </div>
      )}
    </OpenRowsContext.Provider>
  );
}

function VirtualCards({ docs, actions }: { docs: readonly Doc[]; actions: DocActions }) {
  const scroller = useRef<HTMLDivElement>(null);
  // The cards beyond the view, ready for a scroll, come once the first screen has been painted.
  const [painted, setPainted] = useState(false);
  useEffect(() => afterPaint(() => setPainted(true)), []);
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => cardEstimate(docs[i]),
    overscan: painted ? CARD_OVERSCAN : 0,
    gap: CARD_GAP,
    useFlushSync: false,
    // The list is never taller than the window: its first render puts in the
    // page about the cards that fit, not a screenful more.
    initialRect: { width: 0, height: window.innerHeight },
  });
  let items: { key: Key; index: number; start: number }[] = virtualizer.getVirtualItems();
  // Before the list has a size (its first frame, or no layout at all) the first cards stand in.
  if (items.length === 0) {
    let start = 0;
    items = docs.slice(0, FIRST_CARDS).map((doc, index) => {
      const item = { key: index, index, start };
      start += cardEstimate(doc) + CARD_GAP;
      return item;
    });
  }
  return (
    <div ref={scroller} className="doc-list doc-list-virtual" data-testid="doc-list">
      <div className="doc-list-space" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="doc-list-slot"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <DocumentCard doc={docs[item.index]!} position={item.index} actions={actions} />
          </div>
        ))}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- JSON

/** Documents whose text fills the first screen of the JSON view. */
const JSON_FIRST_DOCS = 40;
/** Documents added to the JSON view's text per task once its first screen is up. */
const JSON_CHUNK_DOCS = 80;

/** Runs `work` once the page is idle; answers the cancel. */
function whenIdle(work: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(work, { timeout: 300 });
    return () => window.cancelIdleCallback(id);
  }
  const id = window.setTimeout(work, 0);
  return () => window.clearTimeout(id);
}

/** Runs `work` after the next frame has been painted; answers the cancel. */
function afterPaint(work: () => void): () => void {
  let cancel = () => undefined as void;
  const frame = requestAnimationFrame(() => {
    cancel = whenIdle(work);
  });
  return () => {
    cancelAnimationFrame(frame);
    cancel();
  };
}

/** The documents' texts as they stand in the list's text, without its brackets. */
function listBody(docs: readonly Doc[]): string {
  return docs.length === 0 ? "" : shellListText(docs).slice(2, -2);
}

/**
 * The page as one read-only text. A long page shows the text of its first
 * documents at once; once the editor has painted them, the rest comes a few
 * documents per task, each added to the end of the text, so no frame waits
 * for the whole page.
 */
export function DocumentJsonView({ docs, active = true }: { docs: readonly Doc[]; active?: boolean }) {
  const [ready, setReady] = useState(false);
  const [grown, setGrown] = useState<{ docs: readonly Doc[]; count: number; body: string } | null>(null);
  const first = useMemo(() => listBody(docs.slice(0, JSON_FIRST_DOCS)), [docs]);
  const current =
    grown !== null && grown.docs === docs
      ? grown
      : { docs, count: Math.min(docs.length, JSON_FIRST_DOCS), body: first };
  const complete = current.count >= docs.length;
  useEffect(() => {
    if (!ready || !active || complete) return undefined;
    return afterPaint(() => {
      const end = Math.min(docs.length, current.count + JSON_CHUNK_DOCS);
      const more = listBody(docs.slice(current.count, end));
      setGrown({ docs, count: end, body: `${current.body},\n${more}` });
    });
  }, [ready, active, complete, docs, current.count, current.body]);
  const text = docs.length === 0 ? "[]" : `[\n${current.body}\n]`;
  return (
    <div
      className="doc-json"
      data-testid="doc-json"
      hidden={!active}
      data-active={active ? "true" : "false"}
      data-complete={complete ? "true" : "false"}
    >
      <QueryEditor value={text} readOnly height="100%" label="JSON" wrap={false} onReady={() => setReady(true)} />
    </div>
  );
}

// ---------------------------------------------------------------- table

const MAX_COLUMNS = 200;
const ROW_HEIGHT = 30;
const OVERSCAN = 12;
const FIRST_WIDTH = 84;

/** Keys of every document in first-met order, "_id" first, at most 200. */
function tableColumns(docs: readonly unknown[]): string[] {
  const seen = new Set<string>();
  for (const doc of docs) if (isPlainObject(doc)) for (const key of Object.keys(doc)) seen.add(key);
  const keys = [...seen];
  const id = keys.indexOf("_id");
  if (id > 0) {
    keys.splice(id, 1);
    keys.unshift("_id");
  }
  return keys.slice(0, MAX_COLUMNS);
}

function columnWidth(key: string): number {
  return key === "_id" ? 250 : 200;
}

export function DocumentTableView({ docs, actions }: { docs: readonly Doc[]; actions: DocActions }) {
  const td = useTranslator(docsMessages);
  const lang = useLang();
  const columns = useMemo(() => tableColumns(docs), [docs]);
  const width = FIRST_WIDTH + columns.reduce((sum, key) => sum + columnWidth(key), 0);
  const scroller = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState<{ row: number; col: string } | null>(null);
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    // Render in React's own batch rather than synchronously inside each scroll event.
    useFlushSync: false,
  });
  const template = useMemo(
    () => `${FIRST_WIDTH}px ${columns.map((key) => `${columnWidth(key)}px`).join(" ")}`,
    [columns],
  );
  const selectedDoc = selected !== null ? docs[selected.row] : undefined;
  const selectedValue =
    selected !== null && selectedDoc !== undefined && Object.hasOwn(selectedDoc, selected.col)
      ? selectedDoc[selected.col]
      : undefined;

  return (
    <div className="doc-table-wrap" data-testid="doc-table">
      <div ref={scroller} className="doc-table-scroll">
        <div style={{ width: `max(100%, ${width}px)` }}>
          <div className="doc-table-head" style={{ gridTemplateColumns: template }} role="row">
            <div className="doc-table-cell muted" role="columnheader">
              #
            </div>
            {columns.map((key) => (
              <div key={key} className="doc-table-cell mono" role="columnheader" title={key}>
                {key}
              </div>
            ))}
          </div>
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => (
              <TableRow
                key={item.key}
                doc={docs[item.index]!}
                index={item.index}
                start={item.start}
                columns={columns}
                template={template}
                actions={actions}
                onSelect={setSelected}
                lang={lang}
              />
            ))}
          </div>
        </div>
      </div>
      {selected !== null && (
        <div className="doc-table-detail" data-testid="cell-detail">
          <div className="doc-table-detail-head">
            <span className="mono">{td("docs.cell.row", { row: selected.row + 1, col: selected.col })}</span>
            <span className="spacer" />
            <button type="button" className="link-button" onClick={() => setSelected(null)}>
              {td("docs.cell.close")}
            </button>
          </div>
          <pre className="doc-table-detail-text selectable">
            {selectedValue === undefined ? "null" : shellText(selectedValue)}
          </pre>
        </div>
      )}
    </div>
  );
}

interface TableRowProps {
  doc: Doc;
  index: number;
  start: number;
  columns: readonly string[];
  template: string;
  actions: DocActions;
  onSelect: (cell: { row: number; col: string }) => void;
  /** Draws the row again when the language changes. */
  lang: LanguageCode;
}

/**
 * One table row. Rows are memoised: while the table scrolls only the rows
 * that come into range render, the others keep their output.
 */
const TableRow = memo(function TableRow({ doc, index, start, columns, template, actions, onSelect }: TableRowProps) {
  const td = translator(docsMessages);
  const tc = translator(commonMessages);
  const own = actionsFor(doc, actions);
  return (
    <div
      className="doc-table-row"
      role="row"
      data-index={index}
      style={{ gridTemplateColumns: template, transform: `translateY(${start}px)`, height: ROW_HEIGHT }}
      onDoubleClick={(event) => {
        if ((event.target as Element).closest("button") === null) own.onEdit?.(doc);
      }}
    >
      <div className="doc-table-cell doc-table-num">
        <span className="doc-table-index">{index + 1}</span>
        <span className="doc-table-actions">
          {own.onEdit && (
            <IconButton title={tc("common.edit")} onClick={() => own.onEdit?.(doc)}>
              <PencilIcon size={12} />
            </IconButton>
          )}
          {own.onClone && (
            <IconButton title={td("docs.action.clone")} onClick={() => own.onClone?.(doc)}>
              <CloneIcon size={12} />
            </IconButton>
          )}
          {own.onDelete && (
            <IconButton title={tc("common.delete")} danger onClick={() => own.onDelete?.(doc)}>
              <TrashIcon size={12} />
            </IconButton>
          )}
        </span>
      </div>
      {columns.map((column) => {
        if (!Object.hasOwn(doc, column)) return <div key={column} className="doc-table-cell" />;
        const value = doc[column]!;
        const type = bsonTypeName(value);
        if (type === "Document" || type === "Array") {
          const n = type === "Array" ? (value as Value[]).length : Object.keys(value as Doc).length;
          return (
            <button
              key={column}
              type="button"
              className="doc-table-cell doc-table-container muted mono"
              onClick={() => onSelect({ row: index, col: column })}
            >
              {td(type === "Array" ? "docs.cell.array" : "docs.cell.object", { n })}
            </button>
          );
        }
        // A cell shows one line: a long value is cut long before it could fill one.
        const text = cutInlineText(value, CELL_SHOWN);
        return (
          <div key={column} className={`doc-table-cell mono ${typeClass(type)}`} title={text}>
            {text}
          </div>
        );
      })}
    </div>
  );
});
