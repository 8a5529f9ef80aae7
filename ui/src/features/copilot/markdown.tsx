/**
 * Renders a copilot reply's Markdown as React elements, never as HTML text.
 * Only a small subset is read: fenced code blocks with their language label
 * and a copy button, headings of one to four hash signs, bulleted and
 * numbered lists, paragraphs, inline code, bold and emphasis. Everything else
 * (raw HTML, links, images, tables, quotes, entities) stays literal text.
 */
import MarkdownIt, { type Token } from "markdown-it";
import { memo, type ReactNode, useEffect, useRef, useState } from "react";

import { IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon } from "../../components/icons";
import { copyText } from "../../lib/platform";

const md = new MarkdownIt("default", { html: false, linkify: false, breaks: true });
md.disable([
  "table",
  "code",
  "blockquote",
  "hr",
  "reference",
  "lheading",
  "html_block",
  "strikethrough",
  "link",
  "image",
  "autolink",
  "html_inline",
  "entity",
]);

/** Elements a token may open; anything else is rendered by its children alone. */
const TAGS = new Set(["p", "h1", "h2", "h3", "h4", "ul", "ol", "li", "strong", "em"]);

interface Node {
  token: Token;
  children: Node[];
}

/** Nests a flat token list by its open and close tokens. */
function nest(tokens: readonly Token[]): Node[] {
  const root: Node[] = [];
  const stack: Node[][] = [root];
  for (const token of tokens) {
    const level = stack[stack.length - 1]!;
    if (token.nesting === 1) {
      const node: Node = { token, children: [] };
      level.push(node);
      stack.push(node.children);
    } else if (token.nesting === -1) {
      if (stack.length > 1) stack.pop();
    } else {
      level.push({ token, children: [] });
    }
  }
  return root;
}

/** The language label of a fence: the letters, digits and underscores of its info text, in capitals. */
export function fenceLabel(info: string): string {
  return (/^[A-Za-z0-9_]+/.exec(info.trim())?.[0] ?? "").toUpperCase();
}

export function CopyButton({ text, title }: { text: string; title: string }) {
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <IconButton
      title={title}
      className="copilot-copy"
      onClick={() => {
        copyText(text).then(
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

function CodeBlock({ info, text, copyTitle }: { info: string; text: string; copyTitle: string }) {
  const label = fenceLabel(info);
  const code = text.endsWith("\n") ? text.slice(0, -1) : text;
  return (
    <div className="copilot-code">
      <div className="copilot-code-head">
        <span className="copilot-code-label">{label}</span>
        <CopyButton text={code} title={copyTitle} />
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

function attr(token: Token, name: string): string | undefined {
  const value = token.attrGet(name);
  return value === null ? undefined : String(value);
}

function render(nodes: readonly Node[], copyTitle: string): ReactNode[] {
  return nodes.map((node, key) => {
    const { token } = node;
    switch (token.type) {
      case "text":
        return token.content;
      case "code_inline":
        return <code key={key}>{token.content}</code>;
      case "softbreak":
      case "hardbreak":
        return <br key={key} />;
      case "fence":
        return <CodeBlock key={key} info={token.info} text={token.content} copyTitle={copyTitle} />;
      case "inline":
        return render(nest(token.children ?? []), copyTitle);
      default:
        break;
    }
    if (token.nesting !== 1) return token.content;
    const inner = render(node.children, copyTitle);
    // Five or six hash signs make no heading: the line is a paragraph as written.
    if (token.type === "heading_open" && !TAGS.has(token.tag)) {
      return (
        <p key={key}>
          {token.markup} {inner}
        </p>
      );
    }
    // A tight list's paragraphs are hidden: their text stands in the item itself.
    if (token.hidden || !TAGS.has(token.tag)) return inner;
    const Tag = token.tag as "p";
    const props: Record<string, unknown> = { key };
    if (token.tag === "ol") {
      const start = Number(attr(token, "start") ?? "1");
      if (Number.isInteger(start) && start !== 1) props["start"] = start;
    }
    return (
      <Tag {...props} key={key}>
        {inner}
      </Tag>
    );
  });
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^([-*+]|\d{1,9}[.)])(\s|$)/;

/**
 * Splits a growing text into Markdown blocks that read the same alone as in
 * the whole: a block ends at a blank line outside a code fence that is
 * followed by a line at the left margin which is not a list item (so no
 * paragraph, list item or fence goes on across it). Only lines that came
 * since the last call are looked at; a text that is not the last one grown
 * is split from its start.
 */
export class BlockSplitter {
  private text = "";
  /** The finished blocks; the rest of the text, from `tailStart`, still grows. */
  private blocks: string[] = [];
  private tailStart = 0;
  /** Where the first line not yet looked at starts. */
  private lineStart = 0;
  private fence: { char: string; length: number } | null = null;
  private blankBefore = false;

  update(text: string): { blocks: readonly string[]; tail: string } {
    if (text.length < this.text.length || !text.startsWith(this.text)) this.reset();
    this.text = text;
    for (;;) {
      const end = text.indexOf("\n", this.lineStart);
      if (end < 0) break;
      this.line(text.slice(this.lineStart, end), this.lineStart);
      this.lineStart = end + 1;
    }
    return { blocks: this.blocks, tail: text.slice(this.tailStart) };
  }

  private reset() {
    this.text = "";
    this.blocks = [];
    this.tailStart = 0;
    this.lineStart = 0;
    this.fence = null;
    this.blankBefore = false;
  }

  private line(line: string, start: number) {
    const blank = line.trim() === "";
    if (this.fence === null && this.blankBefore && !blank && /^\S/.test(line) && !LIST_ITEM.test(line)) {
      if (start > this.tailStart) {
        this.blocks = [...this.blocks, this.text.slice(this.tailStart, start)];
        this.tailStart = start;
      }
    }
    const fence = FENCE.exec(line)?.[1];
    if (this.fence === null) {
      if (fence !== undefined) this.fence = { char: fence[0]!, length: fence.length };
    } else if (
      fence !== undefined &&
      fence[0] === this.fence.char &&
      fence.length >= this.fence.length &&
      line.trim() === fence
    ) {
      this.fence = null;
    }
    this.blankBefore = this.fence === null && blank;
  }
}

const Block = memo(function Block({ text, copyTitle }: { text: string; copyTitle: string }) {
  return <div className="copilot-md-block">{render(nest(md.parse(text, {})), copyTitle)}</div>;
});

/** Finished blocks are kept in groups of this many, so a long reply is a few dozen elements to compare a frame. */
const GROUP = 32;

/** A group of finished blocks; its blocks only ever grow at the end, so the last one tells whether it changed. */
const BlockGroup = memo(
  function BlockGroup({ blocks, copyTitle }: { blocks: readonly string[]; copyTitle: string }) {
    return (
      <>
        {blocks.map((block, index) => (
          <Block key={index} text={block} copyTitle={copyTitle} />
        ))}
      </>
    );
  },
  (before, after) =>
    before.copyTitle === after.copyTitle &&
    before.blocks.length === after.blocks.length &&
    before.blocks.at(-1) === after.blocks.at(-1),
);

/**
 * The reply's text as elements; CR LF pairs count as one line break. While a
 * reply streams only its last block is read again: the finished ones keep
 * their elements.
 */
export function Markdown({ text, copyTitle }: { text: string; copyTitle: string }) {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= new BlockSplitter();
  const { blocks, tail } = splitter.current.update(text.replace(/\r\n/g, "\n"));
  // One list, so that the growing block keeps its elements when it is finished.
  const all = [...blocks, tail];
  const groups = [];
  for (let start = 0; start < all.length; start += GROUP) {
    groups.push(<BlockGroup key={start} blocks={all.slice(start, start + GROUP)} copyTitle={copyTitle} />);
  }
  return <div className="copilot-md">{groups}</div>;
}

/** Backslash before every ASCII punctuation mark, so that a text shows as it is inside Markdown. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_{}[\]()#+\-.!|<>~]/g, "\\$&");
}
