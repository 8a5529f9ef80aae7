/**
 * Renders a copilot reply as React elements, never as HTML text, from the
 * rows of its `ReplyDoc`. Rows are gathered in groups and groups in sections;
 * each level compares one number to know whether it changed, so a frame
 * renders the last rows and a few dozen cheap comparisons, however long the
 * reply. Every level may be skipped by the page's layout while out of view.
 */
import { memo, type ReactNode, useEffect, useMemo, useRef, useState } from "react";

import { IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon } from "../../components/icons";
import { copyText } from "../../lib/desktopShell";
import { type Preview, ReplyDoc, type Row, type Span } from "./reply";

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

/** Rows in a group, groups in a section; code rows in a chunk. */
const GROUP = 64;
const SECTION = GROUP * 64;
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

/** The ranges of `from` to `to`, `size` rows each, that show something, with their ends. */
function ranges(
  doc: ReplyDoc,
  from: number,
  to: number,
  size: number,
): { start: number; end: number; shown: number }[] {
  const out: { start: number; end: number; shown: number }[] = [];
  for (let start = from; start < to; start += size) {
    const end = Math.min(start + size, to);
    const shown = shownEnd(doc, start, end);
    if (shown !== null) out.push({ start, end, shown });
  }
  return out;
}

const Group = memo(function Group({ doc, from, to, preview, copyTitle }: RangeProps) {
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
  return <div className="copilot-md-group">{out}</div>;
});

const Section = memo(function Section({ doc, from, to, preview, copyTitle }: RangeProps) {
  const out = ranges(doc, from, to, GROUP).map(({ start, end, shown }) => (
    <Group
      key={start}
      doc={doc}
      from={start}
      to={end}
      rev={doc.rows[shown - 1]!.rev}
      preview={shown === doc.rows.length ? preview : null}
      copyTitle={copyTitle}
    />
  ));
  return <div className="copilot-md-section">{out}</div>;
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
  const preview = doc.preview();
  const count = doc.rows.length;
  const out = ranges(doc, 0, count, SECTION).map(({ start, end, shown }) => (
    <Section
      key={start}
      doc={doc}
      from={start}
      to={end}
      rev={doc.rows[shown - 1]!.rev}
      preview={shown === count && preview.kind !== "para" ? preview : null}
      copyTitle={copyTitle}
    />
  ));
  return (
    <div className="copilot-md">
      {out}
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
