/**
 * What the query editor's code editor is made with: its options, from the
 * editor's settings and the text it opens with, and the keys that run.
 * Types only from the code editor, which loads on first use.
 */
import type * as Monaco from "monaco-editor/editor/editor.api.js";

/**
 * Characters from which a text is large: a document of megabytes. The
 * editor then opens it as plain text, unwrapped, without folding or the
 * helpers that read the whole text (word completion, occurrences, bracket
 * pairs, unusual characters), so it opens at once in a few times the
 * text's memory.
 */
export const LARGE_TEXT = 1_000_000;
const LARGE_TEXT_OPTIONS = {
  wordBasedSuggestions: "off",
  quickSuggestions: false,
  occurrencesHighlight: "off",
  selectionHighlight: false,
  matchBrackets: "never",
  guides: { indentation: false, bracketPairs: false },
  unicodeHighlight: { ambiguousCharacters: false, invisibleCharacters: false, nonBasicASCII: false },
} satisfies Monaco.editor.IStandaloneEditorConstructionOptions;

/** The settings a code editor is made with. */
export interface EditorSettings {
  /** The text it opens with. */
  value: string;
  language: string;
  theme: string;
  readOnly: boolean;
  lineNumbers: boolean;
  singleLine: boolean;
  wrap: boolean;
  placeholder: string | undefined;
  label: string | undefined;
}

export function editorOptions(settings: EditorSettings): Monaco.editor.IStandaloneEditorConstructionOptions {
  const { value, language, theme, readOnly, lineNumbers, singleLine, wrap, placeholder, label } = settings;
  const large = value.length > LARGE_TEXT;
  return {
    value,
    language: large ? "plaintext" : language,
    ...(large ? LARGE_TEXT_OPTIONS : {}),
    theme,
    readOnly,
    minimap: { enabled: false },
    fontSize: 12.5,
    fontFamily: "JetBrains Mono, Cascadia Code, Consolas, monospace",
    lineNumbers: lineNumbers && !singleLine ? "on" : "off",
    lineNumbersMinChars: 3,
    folding: !singleLine && !large,
    scrollBeyondLastLine: false,
    automaticLayout: true,
    // Each layer the hints would make is drawn on its own where the
    // window composites in software; the text paints faster in one.
    disableLayerHinting: true,
    tabSize: 2,
    renderLineHighlight: readOnly || singleLine ? "none" : "line",
    scrollbar: {
      vertical: singleLine ? "hidden" : "auto",
      horizontal: singleLine ? "hidden" : "auto",
      verticalScrollbarSize: 8,
      horizontalScrollbarSize: 8,
      alwaysConsumeMouseWheel: false,
    },
    bracketPairColorization: { enabled: false },
    overviewRulerLanes: 0,
    overviewRulerBorder: false,
    hideCursorInOverviewRuler: true,
    padding: singleLine ? { top: 5, bottom: 5 } : { top: 6, bottom: 6 },
    fixedOverflowWidgets: true,
    // One line of input scrolls sideways; a wrapped second line would be hidden.
    wordWrap: wrap && !large ? "on" : "off",
    glyphMargin: false,
    lineDecorationsWidth: singleLine ? 0 : 10,
    placeholder,
    ariaLabel: label ?? "",
    // Tab moves the focus on, as in any form field.
    tabFocusMode: singleLine,
    // In one-line input the list offers without choosing: Enter picks an
    // item only after the user moved into the list with the arrows.
    ...(singleLine ? { suggest: { selectionMode: "never" as const } } : {}),
  };
}

/**
 * Binds `run` to Ctrl+Enter (Cmd+Enter on a Mac keyboard) in `editor`, and in
 * a one-line editor to Enter too, unless the user moved into the completion
 * list, where Enter picks the item. Actions, unlike commands, are bound to
 * their own editor, so each of several editors on the page runs its own
 * callback.
 */
export function addRunKeys(
  monaco: Pick<typeof Monaco, "KeyMod" | "KeyCode">,
  editor: Monaco.editor.IStandaloneCodeEditor,
  singleLine: boolean,
  run: () => void,
): Monaco.IDisposable[] {
  const actions = [
    editor.addAction({
      id: "mossgate.run",
      label: "Run",
      keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
      run,
    }),
  ];
  if (singleLine) {
    actions.push(
      editor.addAction({
        id: "mossgate.runOnEnter",
        label: "Run",
        keybindings: [monaco.KeyCode.Enter],
        precondition: "!suggestWidgetVisible || !suggestWidgetHasFocusedSuggestion",
        run: () => {
          editor.trigger("keyboard", "hideSuggestWidget", null);
          run();
        },
      }),
    );
  }
  return actions;
}
