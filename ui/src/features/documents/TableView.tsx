/**
 * The table view of a page of documents: a virtualised grid with a column
 * per top-level key. Every key and value is drawn as text, never as markup.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { type FocusEvent, memo, useLayoutEffect, useMemo, useRef, useState } from "react";

import { type LanguageCode, translator, useLang, useTranslator } from "../../i18n";
import { bsonTypeName, type Doc, isPlainObject, shellText, typeClass, type Value } from "../../lib/values";
import { cutInlineText } from "./cutText";
import { actionsFor, DocActionButtons, type DocActions } from "./docActions";
import { fitLength, type Measure, textMeasure } from "./fitText";
import { docsMessages } from "./messages";

/** Characters of a value a table cell holds. */
const CELL_SHOWN = 1000;
const MAX_COLUMNS = 200;
const ROW_HEIGHT = 30;
const OVERSCAN = 12;
/**
 * While a scroll goes on, the rows rendered reach this many beyond each edge
 * of the view when they change, and stay as they are while they still reach
 * OVERSCAN.
 */
const SCROLL_OVERSCAN = OVERSCAN + OVERSCAN / 2;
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

/** The positions of the first and the last rendered row. */
interface Band {
  first: number;
  last: number;
}

/**
 * The rows to render: the view's rows and OVERSCAN beyond each edge, never
 * fewer. A frame that changes the rows in the page costs a pass of style,
 * layout and paint of some milliseconds however few rows it brings, and rows
 * of 30 px come into range at nearly every frame of a scroll; so while a
 * scroll goes on, a band that changes reaches SCROLL_OVERSCAN beyond each
 * edge and stays as it is while it still reaches OVERSCAN: the rows change
 * at every other frame of a scroll of a wheel notch a frame, and every sixth
 * row of a slower one, more rows at a time. Once the scroll stops the band
 * is the view's rows and OVERSCAN beyond each edge again.
 */
function nextBand(
  kept: Band | null,
  view: { startIndex: number; endIndex: number } | null,
  count: number,
  scrolling: boolean,
): Band | null {
  if (view === null || count === 0) return null;
  if (
    scrolling &&
    kept !== null &&
    kept.last < count &&
    kept.first <= Math.max(0, view.startIndex - OVERSCAN) &&
    kept.last >= Math.min(count - 1, view.endIndex + OVERSCAN)
  )
    return kept;
  const reach = scrolling ? SCROLL_OVERSCAN : OVERSCAN;
  const first = Math.max(0, view.startIndex - reach);
  const last = Math.min(count - 1, view.endIndex + reach);
  return kept !== null && kept.first === first && kept.last === last ? kept : { first, last };
}

/**
 * How the text of a cell is cut to its width: the measure of the cells' font
 * and the width of a cell's padding and borders (and a pixel to spare).
 */
interface CellFit {
  measure: Measure;
  inset: number;
}

/** Learnt from a header cell that shows a key, whose font and padding the value cells share. */
function cellFit(cell: Element): CellFit | null {
  const style = getComputedStyle(cell);
  const measure = textMeasure(style.font);
  if (measure === null) return null;
  const px = (value: string) => Number.parseFloat(value) || 0;
  const inset =
    px(style.paddingLeft) + px(style.paddingRight) + px(style.borderLeftWidth) + px(style.borderRightWidth) + 1;
  return { measure, inset };
}

/**
 * What a cell draws of its text, and the cell's classes that go with it. Cut
 * to the cell's width by measure (once the font is known), the start that
 * fits and "…" are the cell's one text node, the whole value stays its
 * tooltip, and the cell needs no clip: no element or generated box of its
 * own for the cut, which every cell coming into range of a scroll would add
 * to its style and layout. Before the font is known, or where text cannot be
 * measured, the cell holds the whole text and clips it with an ellipsis of
 * the style sheet.
 */
function cutCell(text: string, column: string, fit: CellFit | null): { shown: string; classes: string } {
  if (fit === null) return { shown: text, classes: "" };
  const kept = fitLength(text, columnWidth(column) - fit.inset, fit.measure);
  return { shown: kept < text.length ? `${text.slice(0, kept)}\u2026` : text, classes: " doc-table-fit" };
}

export function DocumentTableView({ docs, actions }: { docs: readonly Doc[]; actions: DocActions }) {
  const td = useTranslator(docsMessages);
  const lang = useLang();
  const columns = useMemo(() => tableColumns(docs), [docs]);
  const width = FIRST_WIDTH + columns.reduce((sum, key) => sum + columnWidth(key), 0);
  const scroller = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState<{ row: number; col: string } | null>(null);
  const head = useRef<HTMLDivElement>(null);
  // Known once the header is in the page, which is before the first rows are.
  const [fit, setFit] = useState<CellFit | null>(null);
  useLayoutEffect(() => {
    if (fit !== null) return;
    const cell = head.current?.querySelector(".doc-table-cell.mono");
    const found = cell ? cellFit(cell) : null;
    if (found !== null) setFit(found);
  }, [fit, columns]);
  // Which rows are in view, and whether a scroll goes on (the rows beyond the view are the band's).
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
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
  const [kept, setKept] = useState<Band | null>(null);
  const band = nextBand(kept, virtualizer.calculateRange(), docs.length, virtualizer.isScrolling);
  if (band !== kept) setKept(band);
  const rows: number[] = [];
  if (band !== null) for (let index = band.first; index <= band.last; index += 1) rows.push(index);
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
          <div ref={head} className="doc-table-head" role="row">
            <div className="doc-table-cell muted" role="columnheader">
              #
            </div>
            <HeadCells columns={columns} />
          </div>
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {rows.map((index) => (
              <TableRow
                key={index}
                doc={docs[index]!}
                index={index}
                start={index * ROW_HEIGHT}
                columns={columns}
                firstColumn={firstColumn}
                lastColumn={lastColumn}
                fit={fit}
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

/** The header's cells, drawn again only when the columns change (not at every frame of a scroll). */
const HeadCells = memo(function HeadCells({ columns }: { columns: readonly string[] }) {
  return columns.map((key) => (
    <div key={key} className="doc-table-cell mono" role="columnheader" title={key}>
      {key}
    </div>
  ));
});

interface TableRowProps {
  doc: Doc;
  index: number;
  start: number;
  columns: readonly string[];
  /** The first and last column (by position in `columns`) whose cells the row holds. */
  firstColumn: number;
  lastColumn: number;
  fit: CellFit | null;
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
  fit,
  actions,
  onSelect,
}: TableRowProps) {
  const td = translator(docsMessages);
  const own = actionsFor(doc, actions);
  // The action buttons are in the row only under the pointer or the focus:
  // in every row they would be a good part of what each row coming into
  // range of a scroll adds to the page. The keyboard reaches them through
  // the row's number, which takes the focus and brings them after it.
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const reachable = own.onEdit !== undefined || own.onClone !== undefined || own.onDelete !== undefined;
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
      <div className="doc-table-cell doc-table-num" role="rowheader" tabIndex={reachable ? 0 : undefined}>
        {index + 1}
        {(pointed || focused) && (
          <span className="doc-table-actions">
            <DocActionButtons doc={doc} actions={own} iconSize={12} />
          </span>
        )}
      </div>
      {firstColumn > 0 && <div className="doc-table-skip" style={{ gridColumn: `span ${firstColumn}` }} />}
      {columns.slice(firstColumn, lastColumn + 1).map((column) => {
        if (!Object.hasOwn(doc, column)) return <div key={column} className="doc-table-cell doc-table-fit" />;
        const value = doc[column]!;
        const type = bsonTypeName(value);
        if (type === "Document" || type === "Array") {
          const n = type === "Array" ? (value as Value[]).length : Object.keys(value as Doc).length;
          const label = td(type === "Array" ? "docs.cell.array" : "docs.cell.object", { n });
          return <ContainerCell key={column} label={label} row={index} column={column} fit={fit} onSelect={onSelect} />;
        }
        // A cell shows one line: a long value is cut long before it could fill one.
        return (
          <ValueCell
            key={column}
            text={cutInlineText(value, CELL_SHOWN)}
            colour={typeClass(type)}
            column={column}
            fit={fit}
          />
        );
      })}
    </div>
  );
});

/**
 * A cell of a scalar: its one-line text in its type's colour, the same text
 * as its tooltip. Cells are memoised, so a row drawn again (a sideways scroll,
 * the pointer over it) measures only the cells that are new in it.
 */
const ValueCell = memo(function ValueCell({
  text,
  colour,
  column,
  fit,
}: {
  text: string;
  colour: string;
  column: string;
  fit: CellFit | null;
}) {
  const { shown, classes } = cutCell(text, column, fit);
  return (
    <div className={`doc-table-cell mono ${colour}${classes}`} title={text}>
      {shown}
    </div>
  );
});

/** A cell of a document or an array: its size, a button that opens its detail. */
const ContainerCell = memo(function ContainerCell({
  label,
  row,
  column,
  fit,
  onSelect,
}: {
  label: string;
  row: number;
  column: string;
  fit: CellFit | null;
  onSelect: (cell: { row: number; col: string }) => void;
}) {
  const { shown, classes } = cutCell(label, column, fit);
  return (
    <button
      type="button"
      className={`doc-table-cell doc-table-container muted mono${classes}`}
      // Named by the whole label, of which a cut one draws only the start.
      aria-label={shown !== label ? label : undefined}
      onClick={() => onSelect({ row, col: column })}
    >
      {shown}
    </button>
  );
});
