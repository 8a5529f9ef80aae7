// A local lint rule: every word a view shows comes from a dictionary, so the
// interface speaks the reader's language. Literal text in JSX, a string
// written as a JSX child, and a literal label, title, aria-label or alt may
// hold letters only inside the terms of kept-terms.js, which read the same in
// every language. (A placeholder is left alone: it shows an example input.)
import { KEPT_TERMS } from "./kept-terms.js";

const LETTER = /\p{L}/u;
const SHOWN_ATTRIBUTES = new Set(["label", "title", "aria-label", "alt"]);

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// Whole words only, longest first, so that "Extended JSON" goes before "JSON"
// and the unit "s" never takes a letter out of a word.
const KEPT = new RegExp(
  `(?<![\\p{L}\\p{N}_])(?:${[...KEPT_TERMS]
    .sort((a, b) => b.length - a.length)
    .map(escape)
    .join("|")})(?![\\p{L}\\p{N}_])`,
  "gu",
);

/** Tells whether a text has a letter outside the kept terms. */
export function hasForeignLetters(text) {
  return LETTER.test(text.replace(KEPT, " "));
}

const jsxText = {
  meta: {
    type: "problem",
    docs: { description: "JSX text with letters comes from a dictionary, unless it is a term kept as is" },
    schema: [],
    messages: {
      literal:
        'Literal text "{{text}}" in JSX: take it from the view\'s dictionary, or add the term to lint/kept-terms.js if it reads the same in every language.',
    },
  },
  create(context) {
    const check = (node, text) => {
      if (hasForeignLetters(text)) context.report({ node, messageId: "literal", data: { text: text.trim() } });
    };
    const checkExpression = (node) => {
      if (node.type === "Literal" && typeof node.value === "string") check(node, node.value);
      if (node.type === "TemplateLiteral") for (const quasi of node.quasis) check(node, quasi.value.cooked ?? "");
    };
    return {
      "JSXText": (node) => check(node, node.value),
      "JSXElement > JSXExpressionContainer": (node) => checkExpression(node.expression),
      "JSXFragment > JSXExpressionContainer": (node) => checkExpression(node.expression),
      "JSXAttribute"(node) {
        if (node.name.type !== "JSXIdentifier" || !SHOWN_ATTRIBUTES.has(node.name.name) || node.value === null) return;
        if (node.value.type === "JSXExpressionContainer") checkExpression(node.value.expression);
        else checkExpression(node.value);
      },
    };
  },
};

export const local = { rules: { "jsx-text": jsxText } };
