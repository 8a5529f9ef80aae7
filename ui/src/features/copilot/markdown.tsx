/**
 * Renders a copilot reply's Markdown as React elements, never as HTML text:
 * raw HTML in the reply stays literal text, images are not loaded, and a link
 * is a link only when it goes to http, https or mailto; it opens in the
 * system browser. Code blocks carry their language label and a copy button.
 */
import MarkdownIt, { type Token } from "markdown-it";
import { type ReactNode, useEffect, useRef, useState } from "react";

import { IconButton } from "../../components/Button";
import { CheckIcon, CopyIcon } from "../../components/icons";
import { copyText, openExternal } from "../../lib/platform";

const SAFE_LINK = /^(https?:\/\/|mailto:)/i;

/** Whether an address may become a link. */
export function isSafeLink(url: string): boolean {
  return SAFE_LINK.test(url.trim());
}

const md = new MarkdownIt("default", { html: false, linkify: false, breaks: true });
md.disable(["image"]);
md.validateLink = isSafeLink;

/** Elements a token may open; anything else is rendered by its children alone. */
const TAGS = new Set([
  "p",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "ul",
  "ol",
  "li",
  "blockquote",
  "strong",
  "em",
  "s",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
]);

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

function align(token: Token): "left" | "right" | "center" | undefined {
  const style = attr(token, "style") ?? "";
  const match = /text-align:(left|right|center)/.exec(style);
  return match ? (match[1] as "left" | "right" | "center") : undefined;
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
      case "code_block":
        return <CodeBlock key={key} info={token.info} text={token.content} copyTitle={copyTitle} />;
      case "hr":
        return <hr key={key} />;
      case "inline":
        return render(nest(token.children ?? []), copyTitle);
      case "link_open": {
        const href = attr(token, "href") ?? "";
        const inner = render(node.children, copyTitle);
        if (!isSafeLink(href)) return inner;
        return (
          <a
            key={key}
            href={href}
            rel="noreferrer noopener"
            onClick={(event) => {
              event.preventDefault();
              openExternal(href).catch(() => undefined);
            }}
          >
            {inner}
          </a>
        );
      }
      default:
        break;
    }
    if (token.nesting !== 1) return token.content;
    const inner = render(node.children, copyTitle);
    // A tight list's paragraphs are hidden: their text stands in the item itself.
    if (token.hidden || !TAGS.has(token.tag)) return inner;
    const Tag = token.tag as "p";
    const props: Record<string, unknown> = { key };
    if (token.tag === "ol") {
      const start = Number(attr(token, "start") ?? "1");
      if (Number.isInteger(start) && start !== 1) props["start"] = start;
    }
    if (token.tag === "th" || token.tag === "td") {
      const textAlign = align(token);
      if (textAlign !== undefined) props["style"] = { textAlign };
    }
    return (
      <Tag {...props} key={key}>
        {inner}
      </Tag>
    );
  });
}

/** The reply's text as elements; CR LF pairs count as one line break. */
export function Markdown({ text, copyTitle }: { text: string; copyTitle: string }) {
  const tokens = md.parse(text.replace(/\r\n/g, "\n"), {});
  return <div className="copilot-md">{render(nest(tokens), copyTitle)}</div>;
}

/** Backslash before every ASCII punctuation mark, so that a text shows as it is inside Markdown. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_{}[\]()#+\-.!|<>~]/g, "\\$&");
}
