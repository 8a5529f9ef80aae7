/**
 * The table view of a page of documents: a virtualised grid with a column
 * per top-level key. Every key and value is drawn as text, never as markup.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { type FocusEvent, memo, useMemo, useRef, useState } from "react";

import { type LanguageCode, translator, useLang, useTranslator } from "../../i18n";
import { bsonTypeName, type Doc, isPlainObject, shellText, typeClass, type Value } from "../../lib/values";
import { cutInlineText } from "./cutText";
import { actionsFor, DocActionButtons, type DocActions } from "./docActions";
import { docsMessages } from "./messages";

/** Characters of a value a table cell holds. */
const CELL_SHOWN = 1000;
const MAX_COLUMNS = 200;
const ROW_HEIGHT = 30;
const OVERSCAN = 12;
/** Columns rendered beyond each side of the visible ones. */
const COLUMN_OVERSCAN = 2;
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
  // A row holds cells only for the columns in and near the visible width:
  // each cell laid out, painted and clipped costs its part of every scroll
  // frame, and a wide page has far more columns than the view shows.
  const columnVirtualizer = useVirtualizer({
    count: columns.length,
    horizontal: true,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => columnWidth(columns[i]!),
    paddingStart: FIRST_WIDTH,
    overscan: COLUMN_OVERSCAN,
    useFlushSync: false,
  });
  const shownColumns = columnVirtualizer.getVirtualItems();
  const firstColumn = shownColumns[0]?.index ?? 0;
  const lastColumn = shownColumns.at(-1)?.index ?? -1;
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
        {/* The column widths, for the header and every row, set once here rather than on each row. */}
        <div style={{ width: `max(100%, ${width}px)`, ["--doc-table-columns" as string]: template }}>
          <div className="doc-table-head" role="row">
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
                firstColumn={firstColumn}
                lastColumn={lastColumn}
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
  /** The first and last column (by position in `columns`) whose cells the row holds. */
  firstColumn: number;
  lastColumn: number;
  actions: DocActions;
  onSelect: (cell: { row: number; col: string }) => void;
  /** Draws the row again when the language changes. */
  lang: LanguageCode;
}

/**
 * One table row. Rows are memoised: while the table scrolls only the rows
 * that come into range render, the others keep their output.
 */
const TableRow = memo(function TableRow({
  doc,
  index,
  start,
  columns,
  firstColumn,
  lastColumn,
  actions,
  onSelect,
}: TableRowProps) {
  const td = translator(docsMessages);
  const own = actionsFor(doc, actions);
  // The action buttons show only under the pointer or the focus: the other
  // rows hold them without their icons, which would otherwise be most of
  // what each row coming into range adds to the page.
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  return (
    <div
      className="doc-table-row"
      role="row"
      data-index={index}
      style={{ transform: `translateY(${start}px)` }}
      onDoubleClick={(event) => {
        if ((event.target as Element).closest("button") === null) own.onEdit?.(doc);
      }}
      onPointerEnter={() => setPointed(true)}
      onPointerLeave={() => setPointed(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event: FocusEvent) => {
        if (!event.currentTarget.contains(event.relatedTarget)) setFocused(false);
      }}
    >
      <div className="doc-table-cell doc-table-num">
        <span className="doc-table-index">{index + 1}</span>
        <span className="doc-table-actions">
          <DocActionButtons doc={doc} actions={own} iconSize={12} bare={!pointed && !focused} />
        </span>
      </div>
      {firstColumn > 0 && <div className="doc-table-skip" style={{ gridColumn: `span ${firstColumn}` }} />}
      {columns.slice(firstColumn, lastColumn + 1).map((column) => {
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
