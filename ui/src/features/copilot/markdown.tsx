/**
 * Renders a copilot reply as React elements, never as HTML text, from the
 * rows of its `ReplyDoc`. Rows are gathered in groups; each compares one
 * number to know whether it changed, so a frame renders the last rows. In the
 * box it scrolls in, a reply keeps in the page only the groups near the view.
 */
import {
  createContext,
  memo,
  type ReactNode,
  type RefObject,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
} from "react";

import { IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon } from "../../components/icons";
import { copyText } from "../../lib/desktopShell";
import { type Preview, ReplyDoc, type Row, type Span } from "./reply";
import { placeScroll } from "./scrollPlace";

/** The language label of a fence: the letters, digits and underscores of its info text, in capitals. */
export function fenceLabel(info: string): string {
  return (/^[A-Za-z0-9_]+/.exec(info.trim())?.[0] ?? "").toUpperCase();
}

/** A copy button; `text` may be read only when it is clicked. */
export function CopyButton({ text, title }: { text: string | (() => string); title: string }) {
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <IconButton
      title={title}
      className="copilot-copy"
      onClick={() => {
        copyText(typeof text === "string" ? text : text()).then(
          () => {
            setDone(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setDone(false), 1200);
          },
          () => undefined,
        );
      }}
    >
      {done ? <CheckIcon size={12} /> : <CopyIcon size={12} />}
    </IconButton>
  );
}

/** The code of a code block, its rows joined. */
function blockCode(rows: readonly Row[]): string {
  let code = "";
  rows.forEach((row, index) => {
    row.code.forEach((line, at) => {
      if (index + at > 0) code += at === 0 && row.cont ? "" : "\n";
      code += line;
    });
  });
  return code;
}

function spans(line: readonly Span[]): ReactNode[] {
  return line.map((span, key) => {
    switch (span.t) {
      case "text":
        return span.s;
      case "code":
        return <code key={key}>{span.s}</code>;
      case "strong":
        return <strong key={key}>{span.s}</strong>;
      case "em":
        return <em key={key}>{span.s}</em>;
    }
  });
}

/** Lines separated by line breaks, the preview's spans ending the last one. */
function lines(rows: readonly (readonly Span[])[], tail: Span[] | null): ReactNode[] {
  const out: ReactNode[] = [];
  rows.forEach((line, index) => {
    if (index > 0) out.push(<br key={`b${index}`} />);
    out.push(...spans(line));
  });
  if (tail !== null) {
    if (rows.length > 0) out.push(<br key="bt" />);
    out.push(...spans(tail));
  }
  return out;
}

/** One row of a code block: its lines, the last row's with the preview's line after them. */
const CodeRow = memo(function CodeRow({ row, preview }: { row: Row; rev: number; preview: Preview | null }) {
  let code = row.code.join("\n");
  if (preview?.kind === "line") code += (row.code.length > 0 ? "\n" : "") + preview.code;
  return <code className="copilot-code-row">{code}</code>;
});

/**
 * Rows of a code block in a chunk; a chunk of a block of several chunks may be
 * skipped by the page while out of view. A block of one chunk is not: it is
 * skipped with its group, and every box the page may skip costs it a look at
 * every frame.
 */
const CodeChunk = memo(function CodeChunk({ doc, from, to, preview, skip }: RangeProps & { skip: boolean }) {
  const out: ReactNode[] = [];
  for (let index = from; index < to; index++) {
    const row = doc.rows[index]!;
    out.push(<CodeRow key={index} row={row} rev={row.rev} preview={index === doc.rows.length - 1 ? preview : null} />);
  }
  return <span className={skip ? "copilot-code-chunk copilot-code-far" : "copilot-code-chunk"}>{out}</span>;
});

/**
 * A code block, its rows `from` to `to`: one box with one sideways scroll,
 * its rows in chunks so that a frame compares a few numbers however long it is.
 */
const CodeBlock = memo(function CodeBlock({ doc, from, to, preview, copyTitle }: RangeProps) {
  const head = doc.rows[from]!;
  const chunks: ReactNode[] = [];
  for (let start = from; start < to; start += CHUNK) {
    const end = Math.min(start + CHUNK, to);
    chunks.push(
      <CodeChunk
        key={start}
        doc={doc}
        from={start}
        to={end}
        rev={doc.rows[end - 1]!.rev}
        preview={end === doc.rows.length ? preview : null}
        copyTitle={copyTitle}
        skip={to - from > CHUNK}
      />,
    );
  }
  return (
    <div className={from > 0 ? "copilot-md-row copilot-md-gap" : "copilot-md-row"}>
      <div className="copilot-code">
        <div className="copilot-code-head">
          <span className="copilot-code-label">{head.label}</span>
          <CopyButton text={() => blockCode(head.block ?? [head])} title={copyTitle} />
        </div>
        <pre>{chunks}</pre>
      </div>
    </div>
  );
});

function RowView({ row, preview }: { row: Row; preview: Preview | null }) {
  const tailSpans = preview?.kind === "spans" ? preview.spans : null;
  const tailLine = preview?.kind === "line" ? preview.spans : null;
  switch (row.kind) {
    case "code":
      // Code rows are shown by their block.
      return null;
    case "h": {
      const Tag = `h${row.level}` as "h1";
      const line = tailSpans === null ? row.lines : withTail(row.lines, tailSpans);
      return <Tag>{lines(line, null)}</Tag>;
    }
    case "p": {
      const line = tailSpans === null ? row.lines : withTail(row.lines, tailSpans);
      return <p>{lines(line, tailLine)}</p>;
    }
    case "ul":
    case "ol": {
      const items = tailSpans === null ? row.lines : withTail(row.lines, tailSpans);
      const children = items.map((item, index) => (
        <li key={index} className={index === 0 && row.cont ? "copilot-md-cont" : undefined}>
          {spans(item)}
        </li>
      ));
      if (row.kind === "ul") return <ul>{children}</ul>;
      return row.number === 1 ? <ol>{children}</ol> : <ol start={row.number}>{children}</ol>;
    }
  }
}

/** The lines with the spans added to the end of the last one. */
function withTail(rows: readonly Span[][], tail: Span[]): Span[][] {
  const out = rows.slice();
  out[out.length - 1] = [...(out.at(-1) ?? []), ...tail];
  return out;
}

/** One row; `rev` says whether it changed. The last row gets the preview of the text after it. */
const RowBox = memo(function RowBox({
  row,
  gap,
  preview,
}: {
  row: Row;
  rev: number;
  gap: boolean;
  preview: Preview | null;
}) {
  return (
    <div className={gap ? "copilot-md-row copilot-md-gap" : "copilot-md-row"}>
      <RowView row={row} preview={preview} />
    </div>
  );
});

/** Rows in a group; code rows in a chunk. */
const GROUP = 64;
const CHUNK = 64;

interface RangeProps {
  doc: ReplyDoc;
  from: number;
  to: number;
  rev: number;
  preview: Preview | null;
  copyTitle: string;
}

/**
 * The end of the rows a range `from` to `to` shows: a code block is shown
 * whole by the range it starts in, past `to` when it is longer; a range that
 * starts inside a block begun before it shows nothing of it. Null when the
 * range shows nothing.
 */
function shownEnd(doc: ReplyDoc, from: number, to: number): number | null {
  const first = doc.rows[from]!;
  if (first.kind === "code" && !first.start && first.block !== null && first.block.at(-1)!.at + 1 >= to) return null;
  const last = doc.rows[to - 1]!;
  if (last.kind === "code" && last.block !== null) return Math.max(to, last.block.at(-1)!.at + 1);
  return to;
}

/** A group of rows that shows something: its first row, its end, and the end of the rows it shows. */
interface GroupRange {
  start: number;
  end: number;
  shown: number;
}

/** The groups of the reply's rows that show something. */
function groupsOf(doc: ReplyDoc): GroupRange[] {
  const out: GroupRange[] = [];
  const count = doc.rows.length;
  for (let start = 0; start < count; start += GROUP) {
    const end = Math.min(start + GROUP, count);
    const shown = shownEnd(doc, start, end);
    if (shown !== null) out.push({ start, end, shown });
  }
  return out;
}

const Group = memo(function Group({
  doc,
  from,
  to,
  preview,
  copyTitle,
  measure,
}: RangeProps & { measure: ((element: HTMLElement | null) => (() => void) | undefined) | undefined }) {
  const out: ReactNode[] = [];
  let index = from;
  const first = doc.rows[from]!;
  // The rows of a code block begun in a range before this one are shown there.
  if (first.kind === "code" && !first.start && first.block !== null) index = first.block.at(-1)!.at + 1;
  while (index < to) {
    const row = doc.rows[index]!;
    if (row.kind === "code" && row.block !== null) {
      const end = row.block.at(-1)!.at + 1;
      out.push(
        <CodeBlock
          key={index}
          doc={doc}
          from={index}
          to={end}
          rev={doc.rows[end - 1]!.rev}
          preview={end === doc.rows.length ? preview : null}
          copyTitle={copyTitle}
        />,
      );
      index = end;
      continue;
    }
    out.push(
      <RowBox
        key={index}
        row={row}
        rev={row.rev}
        gap={row.start && index > 0}
        preview={index === doc.rows.length - 1 ? preview : null}
      />,
    );
    index += 1;
  }
  return (
    <div ref={measure} className="copilot-md-group" data-at={from}>
      {out}
    </div>
  );
});

/**
 * The box a reply scrolls in. Inside one, a long reply keeps in the page only
 * its groups near the box's view, with blank space of their measured heights
 * for the rest, so that each frame lays out and paints about what is on
 * screen however long the reply. Outside one, every group is in the page.
 */
export const ReplyScroller = createContext<RefObject<HTMLElement | null> | null>(null);

/** A group's height before it was ever laid out, when no group of the reply has been. */
const FIRST_ESTIMATE = 400;
/** What is kept in the page above and below the view: this share of the view's height, and at least MARGIN_MIN pixels. */
const MARGIN_SHARE = 1;
const MARGIN_MIN = 600;

/** The groups of `groups` in the page: indices `lo` to `hi`, and the blank space before and after them. */
interface Slice {
  lo: number;
  hi: number;
  before: number;
  after: number;
}

/**
 * The groups that meet the band `top` to `bottom` (pixels from the reply's
 * top), each as high as `height` says.
 */
function sliceOf(groups: readonly GroupRange[], height: (start: number) => number, top: number, bottom: number): Slice {
  let lo = -1;
  let hi = groups.length;
  let offset = 0;
  let before = 0;
  let after = 0;
  for (let index = 0; index < groups.length; index++) {
    const h = height(groups[index]!.start);
    if (lo < 0) {
      if (offset + h > top && offset < bottom) lo = index;
      else before += h;
    } else if (hi === groups.length && offset >= bottom) hi = index;
    if (index >= hi) after += h;
    offset += h;
  }
  if (lo < 0) return { lo: groups.length, hi: groups.length, before, after: 0 };
  return { lo, hi, before, after };
}

/**
 * Which groups of a reply are in the page. Heights are measured as groups
 * are laid out and kept when they leave; a group never laid out counts as
 * high as the first ones laid out were on average. The band around the view
 * is read again when the box scrolls or changes size, or a group's height
 * changes, from the boxes' places on screen.
 */
class GroupWindow {
  private readonly heights = new Map<number, number>();
  /** The height of the groups never laid out. */
  private estimated = FIRST_ESTIMATE;
  /**
   * The estimate was taken from the first whole groups measured. It then stays
   * as it is: a new estimate would move every group after the ones measured,
   * and with them what is in view.
   */
  private settled = false;
  /** The reply's width the heights were measured at. */
  private width = -1;
  /** The band in view with its margins, in pixels from the reply's top; null until it was read. */
  private band: { top: number; bottom: number } | null = null;
  /** The groups in the page at the last render, by their first rows. */
  private shown = { lo: -1, hi: -1 };
  private groups: GroupRange[] = [];
  private observer: ResizeObserver | null = null;
  private readonly elements = new Set<HTMLElement>();
  /** The last height of each group element in the page. */
  private readonly sizes = new WeakMap<Element, number>();
  private reply: HTMLElement | null = null;

  constructor(
    private readonly scroller: RefObject<HTMLElement | null>,
    private readonly changed: () => void,
  ) {}

  private readonly height = (start: number): number => this.heights.get(start) ?? this.estimated;

  /** The groups to put in the page this render. */
  slice(groups: GroupRange[]): Slice {
    this.groups = groups;
    const band = this.band ?? { top: 0, bottom: FIRST_ESTIMATE * 4 };
    const slice = sliceOf(groups, this.height, band.top, band.bottom);
    this.shown = this.starts(slice);
    return slice;
  }

  private starts(slice: Slice) {
    return { lo: this.groups[slice.lo]?.start ?? -1, hi: this.groups[slice.hi]?.start ?? -1 };
  }

  /** Reads the band in view, and asks for a render when other groups belong in the page. */
  private readonly look = () => {
    const box = this.scroller.current;
    if (box === null || this.reply === null) return;
    const view = box.getBoundingClientRect();
    const top = this.reply.getBoundingClientRect().top;
    const margin = Math.max(view.height * MARGIN_SHARE, MARGIN_MIN);
    this.band = { top: view.top - top - margin, bottom: view.bottom - top + margin };
    const now = this.starts(sliceOf(this.groups, this.height, this.band.top, this.band.bottom));
    if (now.lo !== this.shown.lo || now.hi !== this.shown.hi) this.changed();
  };

  /** Watches the box's scroll and size and the groups' heights; returns the end of it. */
  start(): () => void {
    const box = this.scroller.current;
    if (box === null) return () => undefined;
    this.observer = new ResizeObserver((entries) => this.resized(box, entries));
    this.observer.observe(box);
    if (this.reply !== null) this.observer.observe(this.reply);
    this.elements.forEach((element) => this.observer!.observe(element));
    box.addEventListener("scroll", this.look, { passive: true });
    return () => {
      box.removeEventListener("scroll", this.look);
      this.observer?.disconnect();
      this.observer = null;
    };
  }

  /** The ref of the reply's element. */
  readonly attach = (element: HTMLElement | null) => {
    this.reply = element;
  };

  /** The ref of a group's element. */
  readonly measure = (element: HTMLElement | null) => {
    if (element === null) return undefined;
    this.elements.add(element);
    this.observer?.observe(element);
    return () => {
      this.elements.delete(element);
      this.observer?.unobserve(element);
    };
  };

  /** Takes the estimate from the groups measured that are whole: not the last, which may still grow. */
  private settle() {
    const last = this.groups.at(-1)?.start;
    let sum = 0;
    let count = 0;
    for (const [start, height] of this.heights) {
      if (start === last) continue;
      sum += height;
      count += 1;
    }
    if (count === 0) return;
    this.estimated = sum / count;
    this.settled = true;
  }

  private resized(box: HTMLElement, entries: ResizeObserverEntry[]) {
    const own = entries.find((entry) => entry.target === this.reply);
    if (own !== undefined && own.contentRect.width !== this.width) {
      // Another width wraps every line again: the heights measured before no longer hold.
      this.width = own.contentRect.width;
      this.heights.clear();
      this.settled = false;
    }
    const viewTop = box.getBoundingClientRect().top;
    let shift = 0;
    for (const entry of entries) {
      const element = entry.target as HTMLElement;
      if (!this.elements.has(element)) continue;
      const start = Number(element.dataset["at"]);
      const height = entry.borderBoxSize[0]?.blockSize ?? element.offsetHeight;
      // The height the page gave the group before: its last size, or, new in the
      // page, the height its blank space had.
      const laidOut = this.sizes.get(element);
      const before = laidOut ?? this.heights.get(start) ?? this.estimated;
      this.sizes.set(element, height);
      this.heights.set(start, height);
      if (height === before) continue;
      // A change above the view moves what is in view: the view moves with it.
      const rect = element.getBoundingClientRect();
      if (laidOut === undefined ? rect.top < viewTop : rect.bottom <= viewTop) shift += height - before;
    }
    if (!this.settled) this.settle();
    if (shift !== 0) placeScroll(box, box.scrollTop + shift);
    this.look();
  }
}

function windowFor(scroller: RefObject<HTMLElement | null> | null, render: () => void): GroupWindow | null {
  return scroller === null || typeof ResizeObserver === "undefined" ? null : new GroupWindow(scroller, render);
}

/** A reply as elements; `rev` is the doc's, which changes as it grows. */
export const ReplyView = memo(function ReplyView({
  doc,
  copyTitle,
}: {
  doc: ReplyDoc;
  rev: number;
  copyTitle: string;
}) {
  const scroller = useContext(ReplyScroller);
  const [, render] = useReducer((n: number) => n + 1, 0);
  // Another reply in the same place (another chat opened) starts with no heights.
  const [held, hold] = useState(() => ({ doc, win: windowFor(scroller, render) }));
  let win = held.win;
  if (held.doc !== doc) {
    const next = { doc, win: windowFor(scroller, render) };
    hold(next);
    win = next.win;
  }
  useEffect(() => win?.start(), [win]);
  const preview = doc.preview();
  const count = doc.rows.length;
  const groups = groupsOf(doc);
  const slice = win === null ? { lo: 0, hi: groups.length, before: 0, after: 0 } : win.slice(groups);
  const out: ReactNode[] = [];
  for (let index = slice.lo; index < slice.hi; index++) {
    const { start, end, shown } = groups[index]!;
    out.push(
      <Group
        key={start}
        doc={doc}
        from={start}
        to={end}
        rev={doc.rows[shown - 1]!.rev}
        preview={shown === count && preview.kind !== "para" ? preview : null}
        copyTitle={copyTitle}
        measure={win?.measure}
      />,
    );
  }
  return (
    <div className="copilot-md" ref={win?.attach}>
      {slice.before > 0 && <div className="copilot-md-space" style={{ height: slice.before }} />}
      {out}
      {slice.after > 0 && <div className="copilot-md-space" style={{ height: slice.after }} />}
      {preview.kind === "para" && (
        <div className={count > 0 ? "copilot-md-row copilot-md-gap" : "copilot-md-row"}>
          <p>{spans(preview.spans)}</p>
        </div>
      )}
    </div>
  );
});

/**
 * A reply's text as elements; CR LF pairs count as one line break. A text
 * that grows from the one shown before is read from where that one ended.
 */
export function Markdown({ text, copyTitle }: { text: string; copyTitle: string }) {
  const seen = useRef<{ doc: ReplyDoc; text: string } | null>(null);
  const doc = useMemo(() => {
    const before = seen.current;
    const grown = before !== null && text.length >= before.text.length && text.startsWith(before.text);
    const next = grown ? before.doc : new ReplyDoc();
    next.append(grown ? text.slice(before.text.length) : text);
    seen.current = { doc: next, text };
    return next;
  }, [text]);
  return <ReplyView doc={doc} rev={doc.rev} copyTitle={copyTitle} />;
}

/** Backslash before every ASCII punctuation mark, so that a text shows as it is inside Markdown. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_{}[\]()#+\-.!|<>~]/g, "\\$&");
}
