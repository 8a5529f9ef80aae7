/**
 * Renders a copilot reply as React elements, never as HTML text, from the
 * rows of its `ReplyDoc`. Rows are gathered in groups; each compares one
 * number to know whether it changed, so a frame renders the last rows. In the
 * box it scrolls in, a reply keeps in the page only the groups near the view
 * (useReplyWindow.ts).
 */
import { memo, type ReactNode, useEffect, useMemo, useRef, useState } from "react";

import { IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon } from "../../components/icons";
import { copyText } from "../../lib/desktopShell";
import { type Preview, ReplyDoc, type Row, type Span } from "./reply";
import type { Part, PartList, ReplyWindow } from "./replyWindow";
import { useCodeRows, useReplyWindow } from "./useReplyWindow";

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
const CodeRow = memo(function CodeRow({
  row,
  preview,
  measure,
}: {
  row: Row;
  rev: number;
  preview: Preview | null;
  measure: PartList["measure"] | undefined;
}) {
  let code = row.code.join("\n");
  if (preview?.kind === "line") code += (row.code.length > 0 ? "\n" : "") + preview.code;
  return (
    <code
      ref={measure}
      className="copilot-code-row"
      data-row={row.at}
      data-at={measure === undefined ? undefined : row.at}
    >
      {code}
    </code>
  );
});

/** A line's worth of characters, about what a line of the panel holds: a short line takes a whole line's height. */
const LINE_SIZE = 50;

/** What rows `from` to `to` hold, as a part's size: their characters, and a line's worth for each line. */
function rowsSize(rows: readonly Row[], from: number, to: number): number {
  let size = 0;
  for (let index = from; index < to; index++) {
    const row = rows[index]!;
    size += row.size + LINE_SIZE * Math.max(1, row.lines.length + row.code.length);
  }
  return size;
}

/** A code block of more rows than this keeps only its rows near the view in the page. */
const CODE_WINDOW_ROWS = 8;

/**
 * A code block, its rows `from` to `to`: one box with one sideways scroll.
 * Inside the box a reply scrolls in, a long block keeps in the page only its
 * rows near the view, with blank space of their heights for the rest.
 */
const CodeBlock = memo(function CodeBlock({ doc, from, to, preview, copyTitle, win }: RangeProps) {
  const head = doc.rows[from]!;
  const list = useCodeRows(win);
  const windowed = to - from > CODE_WINDOW_ROWS ? list : null;
  const rows: Part[] = [];
  for (let index = from; index < to; index++) rows.push({ start: index, size: rowsSize(doc.rows, index, index + 1) });
  const slice = windowed === null ? { lo: 0, hi: rows.length, before: 0, after: 0 } : windowed.slice(rows);
  const out: ReactNode[] = [];
  for (let index = from + slice.lo; index < from + slice.hi; index++) {
    const row = doc.rows[index]!;
    out.push(
      <CodeRow
        key={index}
        row={row}
        rev={row.rev}
        preview={index === doc.rows.length - 1 ? preview : null}
        measure={windowed?.measure}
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
        <pre ref={list?.attach}>
          {slice.before > 0 && <span className="copilot-code-space" style={{ height: slice.before }} />}
          {out}
          {slice.after > 0 && <span className="copilot-code-space" style={{ height: slice.after }} />}
        </pre>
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
    <div className={gap ? "copilot-md-row copilot-md-gap" : "copilot-md-row"} data-row={row.at}>
      <RowView row={row} preview={preview} />
    </div>
  );
});

/**
 * Rows in a group. A group is what the reply keeps in the page or leaves out
 * as a whole: small, so that the rows laid out at each frame are about those
 * near the view, not every row a frame brings (a frame that brings a few
 * screens of rows while the view follows the end lays out only the last).
 */
export const GROUP_ROWS = 8;

interface RangeProps {
  doc: ReplyDoc;
  from: number;
  to: number;
  rev: number;
  preview: Preview | null;
  copyTitle: string;
  /** The parts of the reply in the page, inside the box it scrolls in. */
  win: ReplyWindow | null;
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

/** The first row a range that starts at `from` shows: the rows of a code block begun in a range before it are shown there. */
function firstShown(doc: ReplyDoc, from: number): number {
  const first = doc.rows[from]!;
  return first.kind === "code" && !first.start && first.block !== null ? first.block.at(-1)!.at + 1 : from;
}

/** A group of rows that shows something: its first row, its end, the end of the rows it shows, and what they hold. */
interface GroupRange {
  start: number;
  end: number;
  shown: number;
  size: number;
}

/** The groups of the reply's rows that show something. */
function groupsOf(doc: ReplyDoc): GroupRange[] {
  const out: GroupRange[] = [];
  const count = doc.rows.length;
  for (let start = 0; start < count; start += GROUP_ROWS) {
    const end = Math.min(start + GROUP_ROWS, count);
    const shown = shownEnd(doc, start, end);
    if (shown === null) continue;
    out.push({ start, end, shown, size: rowsSize(doc.rows, firstShown(doc, start), shown) });
  }
  return out;
}

const Group = memo(function Group({ doc, from, to, preview, copyTitle, win }: RangeProps) {
  const out: ReactNode[] = [];
  let index = firstShown(doc, from);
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
          win={win}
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
    <div ref={win?.groups.measure} className="copilot-md-group" data-at={from}>
      {out}
    </div>
  );
});

/** A reply as elements; `rev` is the doc's, which changes as it grows. */
export const ReplyView = memo(function ReplyView({
  doc,
  copyTitle,
}: {
  doc: ReplyDoc;
  rev: number;
  copyTitle: string;
}) {
  const win = useReplyWindow(doc);
  const preview = doc.preview();
  const count = doc.rows.length;
  const groups = groupsOf(doc);
  const slice = win === null ? { lo: 0, hi: groups.length, before: 0, after: 0 } : win.groups.slice(groups);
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
        win={win}
      />,
    );
  }
  return (
    <div className="copilot-md" ref={win?.groups.attach}>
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
