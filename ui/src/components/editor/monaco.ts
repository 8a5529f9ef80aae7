/**
 * The code editor, set up once per page: the core with the contributions the
 * query editor uses (no bundled languages), its plain worker from our own
 * assets, the language "mongo" with its colours and completions, and a find
 * widget that stays out of the tab order while hidden.
 */
import "monaco-editor/editor/editor.api.js";
import "monaco-editor/editor/browser/coreCommands.js";
import "monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching.js";
import "monaco-editor/editor/contrib/clipboard/browser/clipboard.js";
import "monaco-editor/editor/contrib/comment/browser/comment.js";
import "monaco-editor/editor/contrib/cursorUndo/browser/cursorUndo.js";
import "monaco-editor/editor/contrib/find/browser/findController.js";
import "monaco-editor/editor/contrib/folding/browser/folding.js";
import "monaco-editor/editor/contrib/linesOperations/browser/linesOperations.js";
import "monaco-editor/editor/contrib/multicursor/browser/multicursor.js";
import "monaco-editor/editor/contrib/snippet/browser/snippetController2.js";
import "monaco-editor/editor/contrib/suggest/browser/suggestController.js";
import "monaco-editor/editor/contrib/wordOperations/browser/wordOperations.js";
import "monaco-editor/editor/contrib/hover/browser/hoverContribution.js";
import "monaco-editor/editor/contrib/placeholderText/browser/placeholderText.contribution.js";

import * as monaco from "monaco-editor/editor/editor.api.js";
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";

import { completionPlace } from "./completion";
import { editorNamespace, fieldInsertText, learnedFieldNames } from "./fieldNames";
import { CONSTRUCTORS, KEYWORDS, OPERATORS } from "./vocabulary";

export { monaco };

export const LANGUAGE = "mongo";
export const THEME = "msgt-dark";

let ready = false;

export function setUpMonaco(): typeof monaco {
  if (ready) return monaco;
  ready = true;
  (globalThis as { MonacoEnvironment?: unknown }).MonacoEnvironment = {
    getWorker: () => new EditorWorker(),
  };
  monaco.languages.register({ id: LANGUAGE });
  monaco.languages.setLanguageConfiguration(LANGUAGE, {
    comments: { lineComment: "//", blockComment: ["/*", "*/"] },
    brackets: [
      ["{", "}"],
      ["[", "]"],
      ["(", ")"],
    ],
    autoClosingPairs: [
      { open: "{", close: "}" },
      { open: "[", close: "]" },
      { open: "(", close: ")" },
      { open: '"', close: '"', notIn: ["string"] },
      { open: "'", close: "'", notIn: ["string"] },
    ],
    surroundingPairs: [
      { open: "{", close: "}" },
      { open: "[", close: "]" },
      { open: '"', close: '"' },
      { open: "'", close: "'" },
    ],
    wordPattern: /\$?[\w.]+/,
    // Brackets take the theme's text colour, not a colour per nesting level.
    colorizedBracketPairs: [],
  });
  monaco.languages.setMonarchTokensProvider(LANGUAGE, mongoTokens);
  monaco.editor.defineTheme(THEME, {
    base: "vs-dark",
    inherit: true,
    rules: [
      { token: "key", foreground: "9cdcfe" },
      { token: "operator", foreground: "00ed64" },
      { token: "type", foreground: "c792ea" },
      { token: "string", foreground: "a5d6a7" },
      { token: "number", foreground: "ffab70" },
      { token: "regexp", foreground: "f07178" },
      { token: "keyword", foreground: "f78c6c" },
      { token: "comment", foreground: "5c6b7a", fontStyle: "italic" },
    ],
    colors: {
      "editor.background": "#0e1318",
      "editor.lineHighlightBackground": "#141a21",
      "editorGutter.background": "#0e1318",
      "editorLineNumber.foreground": "#3d4b59",
      "editorWidget.background": "#141a21",
      "editorSuggestWidget.background": "#141a21",
      "editor.selectionBackground": "#264f78",
    },
  });
  monaco.languages.registerCompletionItemProvider(LANGUAGE, {
    // A quote opens the list only where a quoted key may start (see completionPlace).
    triggerCharacters: ["$", '"', "'"],
    provideCompletionItems: (model, position) => completionItems(model, position),
  });
  return monaco;
}

const constructorAlternation = CONSTRUCTORS.join("|");

/** Colouring rules, tried in order at each position. */
export const mongoTokens: monaco.languages.IMonarchLanguage = {
  keywords: [...KEYWORDS],
  tokenizer: {
    root: [
      [/\/\/.*$/, "comment"],
      [/\/\*/, "comment", "@comment"],
      [/"\$[\w]+"/, "operator"],
      [/'\$[\w]+'/, "operator"],
      [/\$[\w]+/, "operator"],
      [new RegExp(`\\b(?:${constructorAlternation})(?=\\s*\\()`), "type"],
      [/[A-Za-z_]\w*(?=\s*\()/, "identifier"],
      [/[A-Za-z_][\w.]*(?=\s*:)/, "key"],
      [/[A-Za-z_]\w*/, { cases: { "@keywords": "keyword", "@default": "identifier" } }],
      [/"(?:[^"\\]|\\.)*"(?=\s*:)/, "key"],
      [/'(?:[^'\\]|\\.)*'(?=\s*:)/, "key"],
      [/"(?:[^"\\]|\\.)*"/, "string"],
      [/'(?:[^'\\]|\\.)*'/, "string"],
      [/\/(?![/*])(?:[^/\\\n]|\\.)+\/[gimsux]*/, "regexp"],
      [/-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, "number"],
      [/[{}[\]()]/, "bracket"],
    ],
    comment: [
      [/[^*]+/, "comment"],
      [/\*\//, "comment", "@pop"],
      [/\*/, "comment"],
    ],
  },
};

function completionItems(model: monaco.editor.ITextModel, position: monaco.Position): monaco.languages.CompletionList {
  const word = model.getWordUntilPosition(position);
  const startsWithDollar = word.word.startsWith("$");
  const dollarBefore =
    word.startColumn > 1 &&
    model.getValueInRange({
      startLineNumber: position.lineNumber,
      startColumn: word.startColumn - 1,
      endLineNumber: position.lineNumber,
      endColumn: word.startColumn,
    }) === "$";
  const dollar = startsWithDollar || dollarBefore;
  const wordStart = dollar && !startsWithDollar ? word.startColumn - 1 : word.startColumn;
  const place = completionPlace(
    model.getValueInRange({
      startLineNumber: 1,
      startColumn: 1,
      endLineNumber: position.lineNumber,
      endColumn: wordStart,
    }),
  );
  // A quoted value offers field paths only once it starts with "$", so a
  // plain quote opens no list and Enter still runs a one-line query.
  if (place === "none" || (place === "quotedValue" && !dollar)) return { suggestions: [] };
  const range = {
    startLineNumber: position.lineNumber,
    endLineNumber: position.lineNumber,
    startColumn: wordStart,
    endColumn: word.endColumn,
  };
  const kinds = monaco.languages.CompletionItemKind;
  const suggestions: monaco.languages.CompletionItem[] = [];
  const fields = learnedFieldNames(editorNamespace());
  // The collection's own field names come first, then the operators, then the constructors.
  if (place === "key") {
    for (const path of fields) {
      suggestions.push({
        label: path,
        kind: kinds.Field,
        insertText: fieldInsertText(path),
        sortText: `0${path}`,
        range,
      });
    }
  }
  if (place === "key" || (dollar && place !== "quotedValue")) {
    for (const op of OPERATORS)
      suggestions.push({ label: op, kind: kinds.Operator, insertText: op, sortText: `1${op}`, range });
  }
  if (dollar) {
    for (const path of fields) {
      suggestions.push({ label: `$${path}`, kind: kinds.Field, insertText: `$${path}`, sortText: `0$${path}`, range });
    }
  }
  if (place === "value" && !dollar) {
    for (const name of CONSTRUCTORS) {
      suggestions.push({
        label: name,
        kind: kinds.Constructor,
        insertText: `${name}($0)`,
        insertTextRules: monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet,
        sortText: `2${name}`,
        range,
      });
    }
  }
  return { suggestions };
}

/**
 * Keeps the hidden find widget's inputs and buttons out of the tab order,
 * restoring each element's own tab order whenever the widget shows.
 */
export function guardFindWidget(root: HTMLElement): () => void {
  const saved = new WeakMap<Element, string | null>();
  const apply = () => {
    for (const widget of root.querySelectorAll(".find-widget")) {
      const visible = widget.classList.contains("visible");
      for (const element of widget.querySelectorAll("input, textarea, [tabindex], .button, .monaco-button")) {
        if (!visible) {
          if (!saved.has(element)) saved.set(element, element.getAttribute("tabindex"));
          element.setAttribute("tabindex", "-1");
        } else if (saved.has(element)) {
          const previous = saved.get(element) ?? null;
          if (previous === null) element.removeAttribute("tabindex");
          else element.setAttribute("tabindex", previous);
          saved.delete(element);
        }
      }
    }
  };
  const observer = new MutationObserver(apply);
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  apply();
  return () => observer.disconnect();
}
