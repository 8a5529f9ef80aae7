/**
 * A copilot reply read as it streams. The text arrives in pieces; each piece
 * is read once, so a frame costs what arrived in it, whatever came before.
 *
 * The subset read: a line that begins, after optional white space, with three
 * backticks opens a code block (the letters, digits and underscores after the
 * backticks are its label) that runs to the next such line or to the end;
 * "# " to "#### " start a heading; lines starting with "-", "*", or a number
 * and "." or ")", then white space, make a list; blank lines are skipped;
 * other lines make paragraphs, their lines separated by line breaks. Inside
 * headings, list items and paragraphs: `code`, **bold**, *emphasis* and
 * _emphasis_ (an underscore right after a letter or digit is plain text), and
 * a backslash before an ASCII punctuation mark shows that mark as it is.
 * Spans stay on one line and hold at most SPAN_LIMIT characters. Nothing is
 * ever read as HTML.
 *
 * What was read is kept as rows: a block is cut into rows of a few thousand
 * characters at most, so that the page lays out and compares only the rows
 * that change. Rows only grow at the end of the list; only the last one
 * changes, and the one before it when a row is added.
 */

/** A piece of a line: plain text, inline code, bold or emphasis. */
export type Span = { t: "text" | "code" | "strong" | "em"; s: string };

export interface Row {
  kind: "p" | "h" | "ul" | "ol" | "code";
  /** The heading's level, 1 to 4. */
  level: number;
  /** The first row of its block. */
  start: boolean;
  /** Paragraph or heading lines, or list items. */
  lines: Span[][];
  /** Code lines. */
  code: string[];
  /** The first line or item goes on from the row before (a line too long for one row). */
  cont: boolean;
  /** A numbered list's number of the row's first item. */
  number: number;
  /** A code block's label, in capitals. */
  label: string;
  /** The code block's closing line came. */
  end: boolean;
  /** The code block the row belongs to: its rows, for the copy button. */
  block: Row[] | null;
  /** Characters held. */
  size: number;
  /** The row's place in the reply's rows. */
  at: number;
  /** Changes whenever the row, or what is shown after it, changes. */
  rev: number;
}

/** The longest inline span; a marker whose end is farther is plain text. */
export const SPAN_LIMIT = 10_000;
/** A row is cut after the first space once it holds this many characters… */
const ROW_SOFT = 2_048;
/** …or here, when no space came. */
const ROW_HARD = 8_192;
/** At most this many lines or items start in one row. */
const ROW_LINES = 64;
/** A line's start that says nothing yet after this many characters is a paragraph line. */
const HEAD_LIMIT = 256;

const WORD = /[\p{L}\p{N}]/u;
const SPACE = /\s/;
const PUNCT = /[!-/:-@[-`{-~]/;
const SPECIAL = /[\\`*_]/;

type LineKind =
  | { kind: "blank" }
  | { kind: "p"; content: string }
  | { kind: "h"; level: number; content: string }
  | { kind: "li"; ordered: boolean; number: number; content: string }
  | { kind: "fence"; info: string }
  | { kind: "code"; content: string }
  | { kind: "close" };

/** What a line is from its start, or null while that start could still become something else. */
export function classify(head: string, atEnd: boolean, inCode: boolean): LineKind | null {
  const settle = atEnd || head.length >= HEAD_LIMIT;
  const fence = /^\s*```/.exec(head);
  if (inCode) {
    if (fence !== null) return { kind: "close" };
    if (!settle && /^\s*`{0,2}$/.test(head)) return null;
    return { kind: "code", content: head };
  }
  if (fence !== null) return { kind: "fence", info: head.slice(fence[0].length) };
  const heading = /^(#{1,4})\s/.exec(head);
  if (heading !== null) return { kind: "h", level: heading[1]!.length, content: head.slice(heading[0].length) };
  const item = /^\s*([-*]|(\d{1,9})[.)])\s/.exec(head);
  if (item !== null) {
    const number = item[2] === undefined ? 1 : Number(item[2]);
    return { kind: "li", ordered: item[2] !== undefined, number, content: head.slice(item[0].length) };
  }
  if (!settle && /^(?:\s*|\s*`{1,2}|#{1,4}|\s*[-*]|\s*\d{1,9}[.)]?)$/.test(head)) return null;
  if (/^\s*$/.test(head)) return atEnd ? { kind: "blank" } : { kind: "p", content: head };
  return { kind: "p", content: head };
}

/**
 * The spans at the start of `text`, a line's unread rest: as many as are
 * certain, and how many characters they took. With `atEnd` the line ends
 * there and everything is taken.
 */
export function readSpans(
  text: string,
  wordBefore: boolean,
  atEnd: boolean,
): { spans: Span[]; used: number; wordBefore: boolean } {
  const spans: Span[] = [];
  let at = 0;
  let word = wordBefore;
  const plain = (s: string) => {
    const last = spans.at(-1);
    if (last?.t === "text") last.s += s;
    else spans.push({ t: "text", s });
    word = WORD.test(s.at(-1) ?? "");
  };
  const span = (t: Span["t"], s: string, length: number) => {
    spans.push({ t, s });
    at += length;
    word = false;
  };
  /** Where `mark` next appears from `from`, -1 when it is certain it does not, null while unknown. */
  const find = (mark: string, from: number): number | null => {
    const found = text.indexOf(mark, from);
    if (found >= 0 && found - from <= SPAN_LIMIT) return found;
    return atEnd || text.length - from > SPAN_LIMIT ? -1 : null;
  };
  while (at < text.length) {
    const c = text[at]!;
    if (!SPECIAL.test(c)) {
      const next = text.slice(at).search(SPECIAL);
      const end = next < 0 ? text.length : at + next;
      plain(text.slice(at, end));
      at = end;
      continue;
    }
    if (c === "\\") {
      const next = text[at + 1];
      if (next === undefined && !atEnd) break;
      if (next !== undefined && PUNCT.test(next)) {
        plain(next);
        at += 2;
      } else {
        plain(c);
        at += 1;
      }
      continue;
    }
    if (c === "`") {
      const close = find("`", at + 1);
      if (close === null) break;
      if (close > at + 1) span("code", text.slice(at + 1, close), close + 1 - at);
      else {
        plain(c);
        at += 1;
      }
      continue;
    }
    if (c === "*") {
      const next = text[at + 1];
      if (next === undefined && !atEnd) break;
      if (next === "*") {
        const close = find("*", at + 2);
        if (close === null) break;
        if (close > at + 2) {
          const after = text[close + 1];
          if (after === undefined && !atEnd) break;
          if (after === "*") {
            span("strong", text.slice(at + 2, close), close + 2 - at);
            continue;
          }
        }
        // Neither bold nor emphasis: "**" starts no emphasis, as no text stands between the marks.
        plain(c);
        at += 1;
        continue;
      }
      const close = next === undefined ? -1 : find("*", at + 1);
      if (close === null) break;
      if (close > at + 1) span("em", text.slice(at + 1, close), close + 1 - at);
      else {
        plain(c);
        at += 1;
      }
      continue;
    }
    // An underscore.
    if (word) {
      plain(c);
      at += 1;
      continue;
    }
    const close = find("_", at + 1);
    if (close === null) break;
    if (close > at + 1) span("em", text.slice(at + 1, close), close + 1 - at);
    else {
      plain(c);
      at += 1;
    }
  }
  return { spans, used: at, wordBefore: word };
}

function newRow(kind: Row["kind"], start: boolean): Row {
  return {
    kind,
    level: 0,
    start,
    lines: [],
    code: [],
    cont: false,
    number: 1,
    label: "",
    end: false,
    block: null,
    size: 0,
    at: 0,
    rev: 0,
  };
}

/** What the end of the text shows beyond the rows, read as if the text ended there. */
export type Preview =
  | { kind: "none" }
  /** Spans that end the last row's last line or item. */
  | { kind: "spans"; spans: Span[] }
  /** A new line in the last row: a paragraph line or a code line. */
  | { kind: "line"; spans: Span[]; code: string }
  /** A new paragraph after the rows. */
  | { kind: "para"; spans: Span[] };

export class ReplyDoc {
  readonly rows: Row[] = [];
  /** Changes with every piece that changes what is shown. */
  rev = 0;
  /** The text read so far, in characters (a held carriage return aside). */
  length = 0;
  /** A piece ended with a carriage return, which a line feed may follow. */
  private cr = false;
  /** The start of the current line while it is not yet known what the line is. */
  private head = "";
  /** Whether the current line is known: its inline text is being read. */
  private line: "unknown" | "inline" | "code" | "fence" | "skip" = "unknown";
  /** The current block. */
  private block: "none" | "p" | "h" | "ul" | "ol" | "code" = "none";
  private pending = "";
  private wordBefore = false;
  /** White space at the start of the content is dropped (after a heading's or item's marker). */
  private skipSpace = false;
  /** The fence line's label is still being read. */
  private labelOpen = false;
  private labelStarted = false;
  /** The line's next text starts a new row. */
  private cut = false;

  /** A reply read whole. */
  static of(text: string): ReplyDoc {
    const doc = new ReplyDoc();
    doc.append(text);
    return doc;
  }

  append(piece: string): void {
    if (piece === "") return;
    let text = this.cr ? `\r${piece}` : piece;
    this.cr = text.endsWith("\r");
    if (this.cr) text = text.slice(0, -1);
    text = text.replace(/\r\n/g, "\n");
    this.length += text.length;
    let at = 0;
    while (at < text.length) {
      const end = text.indexOf("\n", at);
      this.feed(text.slice(at, end < 0 ? text.length : end));
      if (end < 0) break;
      this.endLine();
      at = end + 1;
    }
    this.touch();
  }

  /** What the end shows that the rows do not hold yet. */
  preview(): Preview {
    if (this.line === "inline") {
      if (this.pending === "") return { kind: "none" };
      return { kind: "spans", spans: readSpans(this.pending, this.wordBefore, true).spans };
    }
    if (this.line !== "unknown" || this.head === "") return { kind: "none" };
    const kind = classify(this.head, true, this.block === "code");
    if (kind === null) return { kind: "none" };
    if (kind.kind === "code") return { kind: "line", spans: [], code: kind.content };
    if (kind.kind !== "p") return { kind: "none" };
    const spans = readSpans(kind.content, false, true).spans;
    return this.block === "p" ? { kind: "line", spans, code: "" } : { kind: "para", spans };
  }

  private touch() {
    this.rev += 1;
    const last = this.rows.at(-1);
    if (last !== undefined) last.rev = this.rev;
  }

  private last(): Row {
    return this.rows.at(-1)!;
  }

  /** Starts a row of the current block; a row is added only after the last one is done. */
  private push(row: Row) {
    const before = this.rows.at(-1);
    if (before !== undefined) before.rev = this.rev + 1;
    row.at = this.rows.length;
    this.rows.push(row);
  }

  private startBlock(kind: Row["kind"]) {
    this.block = kind;
    this.push(newRow(kind, true));
  }

  /** A row for a new line or item, a fresh one when the last is full. */
  private lineRow(): Row {
    const row = this.last();
    if (row.lines.length + row.code.length < ROW_LINES && row.size < ROW_SOFT) return row;
    const next = newRow(row.kind, false);
    next.level = row.level;
    next.block = row.block;
    next.label = row.label;
    next.number = row.number + row.lines.length;
    if (row.block !== null) row.block.push(next);
    this.push(next);
    return next;
  }

  /** The row a line's text goes on in, cut into a new one when the text is long. */
  private continueRow(): Row {
    const row = this.last();
    const next = newRow(row.kind, false);
    next.level = row.level;
    next.block = row.block;
    next.label = row.label;
    next.cont = true;
    next.number = row.number + Math.max(row.lines.length - 1, 0);
    if (row.block !== null) row.block.push(next);
    this.push(next);
    return next;
  }

  private feed(text: string) {
    if (text === "") return;
    switch (this.line) {
      case "skip":
        return;
      case "fence":
        this.readLabel(text);
        return;
      case "code":
        this.addCode(text);
        return;
      case "inline":
        this.addInline(text);
        return;
      case "unknown": {
        this.head += text;
        const kind = classify(this.head, false, this.block === "code");
        if (kind !== null) this.begin(kind);
      }
    }
  }

  private endLine() {
    if (this.line === "unknown") {
      const kind = classify(this.head, true, this.block === "code");
      if (kind !== null) this.begin(kind);
    }
    if (this.line === "inline") {
      const { spans } = readSpans(this.pending, this.wordBefore, true);
      this.pending = "";
      this.addSpans(spans);
    }
    this.head = "";
    this.line = "unknown";
    this.pending = "";
    this.wordBefore = false;
    this.skipSpace = false;
    this.labelOpen = false;
    this.cut = false;
  }

  /** Starts the line as `kind` says, with the text read of it so far. */
  private begin(kind: LineKind) {
    this.head = "";
    switch (kind.kind) {
      case "blank":
        if (this.block !== "code") this.block = "none";
        this.line = "skip";
        return;
      case "close":
        this.last().end = true;
        this.block = "none";
        this.line = "skip";
        return;
      case "fence": {
        this.startBlock("code");
        const row = this.last();
        row.block = [row];
        this.line = "fence";
        this.labelOpen = true;
        this.labelStarted = false;
        this.readLabel(kind.info);
        return;
      }
      case "code": {
        const row = this.lineRow();
        row.code.push("");
        this.line = "code";
        this.addCode(kind.content);
        return;
      }
      case "h":
        this.startBlock("h");
        this.last().level = kind.level;
        this.last().lines.push([]);
        break;
      case "li": {
        const kindOf = kind.ordered ? "ol" : "ul";
        if (this.block === "ul" || this.block === "ol") {
          this.lineRow().lines.push([]);
        } else {
          this.startBlock(kindOf);
          this.last().number = kind.number;
          this.last().lines.push([]);
        }
        break;
      }
      case "p":
        if (this.block === "p") this.lineRow().lines.push([]);
        else {
          this.startBlock("p");
          this.last().lines.push([]);
        }
        break;
    }
    this.line = "inline";
    this.skipSpace = kind.kind !== "p";
    this.addInline(kind.content);
  }

  private readLabel(text: string) {
    if (!this.labelOpen) return;
    let at = 0;
    if (!this.labelStarted) {
      while (at < text.length && SPACE.test(text[at]!)) at += 1;
      if (at === text.length) return;
      this.labelStarted = true;
    }
    const word = /^[A-Za-z0-9_]*/.exec(text.slice(at))![0];
    const row = this.last();
    row.label = (row.label + word.toUpperCase()).slice(0, 64);
    if (at + word.length < text.length) this.labelOpen = false;
  }

  private addCode(text: string) {
    let rest = text;
    while (rest !== "") {
      let row = this.last();
      if (row.size >= ROW_HARD) {
        row = this.continueRow();
        row.code.push("");
      }
      const take = rest.slice(0, ROW_HARD - row.size);
      row.code[row.code.length - 1] += take;
      row.size += take.length;
      rest = rest.slice(take.length);
    }
  }

  private addInline(text: string) {
    let rest = text;
    if (this.skipSpace) {
      rest = rest.replace(/^\s+/, "");
      if (rest === "") return;
      this.skipSpace = false;
    }
    this.pending += rest;
    const read = readSpans(this.pending, this.wordBefore, false);
    this.pending = this.pending.slice(read.used);
    this.wordBefore = read.wordBefore;
    this.addSpans(read.spans);
  }

  /** Adds spans to the current line, cutting rows after a space past ROW_SOFT characters, or at ROW_HARD. */
  private addSpans(spans: Span[]) {
    for (const span of spans) {
      if (span.t !== "text") {
        this.put(span.t, span.s);
        continue;
      }
      let s = span.s;
      while (s !== "") {
        const row = this.last();
        if (this.cut || row.size >= ROW_HARD) {
          this.cut = false;
          this.continueRow().lines.push([]);
          continue;
        }
        const room = ROW_HARD - row.size;
        const space =
          row.size + s.length >= ROW_SOFT ? s.slice(0, room).indexOf(" ", Math.max(ROW_SOFT - 1 - row.size, 0)) : -1;
        const take = space >= 0 ? space + 1 : Math.min(s.length, room);
        this.put("text", s.slice(0, take));
        s = s.slice(take);
        // The next row starts only when more of the line comes.
        if (space >= 0) this.cut = true;
      }
    }
  }

  private put(t: Span["t"], s: string) {
    const row = this.last();
    const line = row.lines.at(-1)!;
    const end = line.at(-1);
    if (t === "text" && end?.t === "text") end.s += s;
    else line.push({ t, s });
    row.size += s.length;
  }
}
