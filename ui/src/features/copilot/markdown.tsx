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

function CodeRow({
  row,
  last,
  preview,
  copyTitle,
}: {
  row: Row;
  last: boolean;
  preview: Preview | null;
  copyTitle: string;
}) {
  let code = row.code.join("\n");
  if (preview?.kind === "line") code += (row.code.length > 0 ? "\n" : "") + preview.code;
  const classes = ["copilot-code"];
  if (!row.start) classes.push("copilot-code-more");
  if (!row.end && !last) classes.push("copilot-code-open");
  return (
    <div className={classes.join(" ")}>
      {row.start && (
        <div className="copilot-code-head">
          <span className="copilot-code-label">{row.label}</span>
          <CopyButton text={() => blockCode(row.block ?? [row])} title={copyTitle} />
        </div>
      )}
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

function RowView({ row, preview, copyTitle }: { row: Row; preview: Preview | null; copyTitle: string }) {
  const tailSpans = preview?.kind === "spans" ? preview.spans : null;
  const tailLine = preview?.kind === "line" ? preview.spans : null;
  switch (row.kind) {
    case "code":
      return <CodeRow row={row} last={preview !== null} preview={preview} copyTitle={copyTitle} />;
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
  copyTitle,
}: {
  row: Row;
  rev: number;
  gap: boolean;
  preview: Preview | null;
  copyTitle: string;
}) {
  return (
    <div className={gap ? "copilot-md-row copilot-md-gap" : "copilot-md-row"}>
      <RowView row={row} preview={preview} copyTitle={copyTitle} />
    </div>
  );
});

/** Rows in a group, groups in a section. */
const GROUP = 64;
const SECTION = GROUP * 64;

interface RangeProps {
  doc: ReplyDoc;
  from: number;
  to: number;
  rev: number;
  preview: Preview | null;
  copyTitle: string;
}

const Group = memo(function Group({ doc, from, to, preview, copyTitle }: RangeProps) {
  const out: ReactNode[] = [];
  for (let index = from; index < to; index++) {
    const row = doc.rows[index]!;
    const last = index === doc.rows.length - 1;
    out.push(
      <RowBox
        key={index}
        row={row}
        rev={row.rev}
        gap={row.start && index > 0}
        preview={last ? preview : null}
        copyTitle={copyTitle}
      />,
    );
  }
  return <div className="copilot-md-group">{out}</div>;
});

const Section = memo(function Section({ doc, from, to, preview, copyTitle }: RangeProps) {
  const out: ReactNode[] = [];
  for (let start = from; start < to; start += GROUP) {
    const end = Math.min(start + GROUP, to);
    out.push(
      <Group
        key={start}
        doc={doc}
        from={start}
        to={end}
        rev={doc.rows[end - 1]!.rev}
        preview={end === doc.rows.length ? preview : null}
        copyTitle={copyTitle}
      />,
    );
  }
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
  const out: ReactNode[] = [];
  for (let start = 0; start < count; start += SECTION) {
    const end = Math.min(start + SECTION, count);
    const last = end === count;
    out.push(
      <Section
        key={start}
        doc={doc}
        from={start}
        to={end}
        rev={doc.rows[end - 1]!.rev}
        preview={last ? (preview.kind === "para" ? null : preview) : null}
        copyTitle={copyTitle}
      />,
    );
  }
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
