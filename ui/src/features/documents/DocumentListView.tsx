/**
 * The list view of a page of documents: a card per document with a
 * collapsible tree of its fields. Every key and value is drawn as text,
 * never as markup.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { createContext, type Key, memo, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { ChevronDownIcon, ChevronRightIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { whenFrameSpare } from "../../lib/spareFrame";
import {
  bsonTypeName,
  type Doc,
  documentEntries,
  inlineValueText,
  isContainer,
  isPlainObject,
  typeClass,
  type TypeName,
  type Value,
} from "../../lib/values";
import { cutInlineText } from "./cutText";
import { actionsFor, DocActionButtons, type DocActions } from "./docActions";
import { docsMessages } from "./messages";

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
      <div className="doc-card-tools">
        <DocActionButtons doc={doc} actions={own} iconSize={13} copy />
      </div>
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
  useEffect(() => whenFrameSpare(() => setPainted(true)), []);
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
