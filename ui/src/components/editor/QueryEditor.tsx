/**
 * The one editor of shell-syntax text: filters, documents, pipelines, options
 * and read-only server replies. The code editor loads on first use; until it
 * is there (or if it cannot load) a plain text area stands in with the same
 * value, change and run behaviour.
 */
import type * as Monaco from "monaco-editor/editor/editor.api.js";
import { type CSSProperties, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { EditorEchoes } from "./echoes";
import { addRunKeys, editorOptions, LARGE_TEXT } from "./editorSetup";

export interface QueryEditorProps {
  value: string;
  onChange?: (text: string) => void;
  /** Ctrl+Enter (Cmd+Enter on a Mac keyboard); Enter too in a single-line editor. */
  onRun?: () => void;
  readOnly?: boolean;
  /** A fixed height in pixels or any CSS length; without it the editor grows with its text. */
  height?: number | string;
  minHeight?: number;
  maxHeight?: number;
  lineNumbers?: boolean;
  language?: string;
  autoFocus?: boolean;
  /** Where the cursor starts, as an offset in the text (the start by default). */
  caret?: number;
  /** One line of input: Enter runs instead of breaking the line. */
  singleLine?: boolean;
  /** Long lines wrap (the default) or scroll sideways; a long read-only text opens much faster unwrapped. */
  wrap?: boolean;
  placeholder?: string;
  /** Called once the text shows as it will stay: in the code editor, or in the plain text area when the code editor cannot load. */
  onReady?: () => void;
  /** The accessible name of the text area. */
  label?: string;
  testId?: string;
  className?: string;
}

type MonacoModule = typeof import("./monaco");

let loading: Promise<MonacoModule> | undefined;
function loadMonaco(): Promise<MonacoModule> {
  loading ??= import("./monaco");
  return loading;
}

/** Lines a read-only text shows while the code editor loads: a screenful, not a long text's whole layout. */
const FIRST_LINES = 200;
/** Characters of those lines at most: one long line is no screenful either. */
const FIRST_CHARACTERS = 20_000;

function firstLines(text: string): string {
  let end = -1;
  for (let line = 0; line < FIRST_LINES; line += 1) {
    end = text.indexOf("\n", end + 1);
    if (end < 0 || end > FIRST_CHARACTERS) return text.slice(0, FIRST_CHARACTERS);
  }
  return text.slice(0, end);
}

/** Nothing that takes typing holds the focus: only the page, or a box around the editor. */
function focusIsFree(editorHost: Element): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.contains(editorHost);
}

/** Replaces in `model` (holding `before`) the span between the common start and end of `before` and `after`. */
function replaceChanged(model: Monaco.editor.ITextModel, before: string, after: string): void {
  let start = 0;
  const shortest = Math.min(before.length, after.length);
  while (start < shortest && before.charCodeAt(start) === after.charCodeAt(start)) start += 1;
  let end = 0;
  while (
    end < shortest - start &&
    before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)
  )
    end += 1;
  const from = model.getPositionAt(start);
  const to = model.getPositionAt(before.length - end);
  model.applyEdits([
    {
      range: {
        startLineNumber: from.lineNumber,
        startColumn: from.column,
        endLineNumber: to.lineNumber,
        endColumn: to.column,
      },
      text: after.slice(start, after.length - end),
    },
  ]);
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), Math.max(min, max));
}

export function QueryEditor({
  value,
  onChange,
  onRun,
  readOnly = false,
  height,
  minHeight = 60,
  maxHeight = 480,
  lineNumbers = true,
  language = "mongo",
  autoFocus = false,
  caret: startCaret,
  singleLine = false,
  wrap = !singleLine,
  placeholder,
  onReady,
  label,
  testId,
  className,
}: QueryEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const fallback = useRef<HTMLTextAreaElement>(null);
  const editorRef = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const runRef = useRef(onRun);
  runRef.current = onRun;
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  const readOnlyRef = useRef(readOnly);
  readOnlyRef.current = readOnly;
  const readyRef = useRef(onReady);
  readyRef.current = onReady;
  /** The text last given to a read-only editor, so that a change is applied as the part that changed. */
  const shownRef = useRef<string | null>(null);
  const valueRef = useRef(value);
  valueRef.current = value;
  const echoes = useRef(new EditorEchoes());
  const limits = useRef({ minHeight, maxHeight });
  limits.current = { minHeight, maxHeight };
  const [mounted, setMounted] = useState(false);
  const [failed, setFailed] = useState(false);
  const [contentHeight, setContentHeight] = useState(singleLine ? 30 : minHeight);

  useEffect(() => {
    let disposed = false;
    let cleanups: (() => void)[] = [];
    loadMonaco()
      .then(({ setUpMonaco, THEME, guardFindWidget }) => {
        const element = host.current;
        if (disposed || element === null) return;
        const monaco = setUpMonaco();
        const editor = monaco.editor.create(
          element,
          editorOptions({
            value: valueRef.current,
            language,
            theme: THEME,
            readOnly,
            lineNumbers,
            singleLine,
            wrap,
            placeholder,
            label,
          }),
        );
        editorRef.current = editor;
        const run = () => {
          // Typing reaches the parent in a render that may still be waiting
          // when a key that runs comes (input can be handled ahead of it):
          // the parent takes the text as it is now before it runs, so a run
          // never uses a text a few keys old.
          if (changeRef.current !== undefined && !readOnlyRef.current) {
            const text = editor.getValue();
            flushSync(() => changeRef.current?.(text));
          }
          runRef.current?.();
        };
        const actions = addRunKeys(monaco, editor, singleLine, run);
        const subscriptions = [
          editor.onDidChangeModelContent(() => {
            // A read-only text changes only by what it is given: nothing to send back.
            if (readOnlyRef.current && changeRef.current === undefined) return;
            const text = editor.getValue() ?? "";
            valueRef.current = text;
            echoes.current.sentByEditor(text);
            changeRef.current?.(text);
          }),
          editor.onDidContentSizeChange((event) => setContentHeight(event.contentHeight)),
        ];
        cleanups = [() => [...subscriptions, ...actions].forEach((s) => s.dispose()), guardFindWidget(element)];
        setContentHeight(editor.getContentHeight());
        // The text area gives way to the editor in this very task, so no key
        // falls between them; the focus and the cursor move across with it.
        const area = fallback.current;
        const typing = area !== null && document.activeElement === area;
        const caret = typing ? area.selectionEnd : (startCaret ?? null);
        flushSync(() => setMounted(true));
        editor.layout();
        if (typing || (autoFocus && focusIsFree(element))) {
          editor.focus();
          const model = editor.getModel();
          if (caret !== null && model !== null) editor.setPosition(model.getPositionAt(caret));
        }
        readyRef.current?.();
      })
      .catch(() => {
        if (disposed) return;
        setFailed(true); // the text area stays in place, with the whole text
        readyRef.current?.();
      });
    return () => {
      disposed = true;
      cleanups.forEach((cleanup) => cleanup());
      editorRef.current?.dispose();
      editorRef.current = null;
    };
    // The editor is made once; later changes of these inputs are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const editor = editorRef.current;
    if (editor === null) return;
    // A text the editor sent itself may come back after newer typing: keep the typing.
    if (echoes.current.isEcho(value)) return;
    const model = editor.getModel();
    if (model === null) return;
    if (readOnly) {
      // Nothing to undo in a read-only text: only the part that changed is
      // replaced, so a text that grows at its end keeps what is drawn.
      const shown = shownRef.current ?? model.getValue();
      if (shown !== value) replaceChanged(model, shown, value);
      shownRef.current = value;
      echoes.current.clear();
      return;
    }
    shownRef.current = null;
    if (editor.getValue() !== value) {
      // An edit keeps the undo history, unlike setValue.
      editor.pushUndoStop();
      model.pushEditOperations([], [{ range: model.getFullModelRange(), text: value }], () => null);
      editor.pushUndoStop();
      echoes.current.clear();
    }
    // The read-only flag is read as it is at the change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value, mounted]);

  useEffect(() => {
    editorRef.current?.updateOptions({
      readOnly,
      renderLineHighlight: readOnly || singleLine ? "none" : "line",
      // Texts follow the interface language.
      placeholder,
      ariaLabel: label ?? "",
    });
  }, [readOnly, singleLine, placeholder, label, mounted]);

  useEffect(() => {
    if (startCaret !== undefined) fallback.current?.setSelectionRange(startCaret, startCaret);
    // Only the first text's cursor is placed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  let boxHeight: number | string;
  if (height !== undefined) boxHeight = height;
  else if (singleLine) boxHeight = 30;
  else boxHeight = clamp(contentHeight, minHeight, maxHeight);

  const style: CSSProperties = { height: boxHeight };
  const classes = ["query-editor", singleLine ? "query-editor-single" : "", className].filter(Boolean).join(" ");
  return (
    <div
      className={classes}
      style={style}
      data-testid={testId}
      data-ready={mounted ? "true" : "false"}
      onClick={(event) => {
        // Inside a <label>, a click would go on to the label's first text area
        // (one of the editor's hidden ones) and take the focus from the
        // editor's own input. The editor has already placed the cursor.
        if (mounted && (event.target as Element).closest("label")?.contains(event.currentTarget) === true)
          event.preventDefault();
      }}
    >
      <div ref={host} className="query-editor-host" hidden={!mounted} />
      {!mounted && (
        <textarea
          ref={fallback}
          className="query-editor-fallback"
          // A large text waits for the editor: laid out whole in a text
          // area it would hold the page for seconds.
          value={(readOnly || value.length > LARGE_TEXT) && !failed ? firstLines(value) : value}
          readOnly={readOnly || (value.length > LARGE_TEXT && !failed)}
          placeholder={placeholder}
          aria-label={label}
          spellCheck={false}
          autoFocus={autoFocus}
          onChange={(event) => onChange?.(event.target.value)}
          onKeyDown={(event) => {
            const ctrl = event.ctrlKey || event.metaKey;
            if (event.key === "Enter" && (ctrl || singleLine)) {
              event.preventDefault();
              onRun?.();
            }
          }}
        />
      )}
    </div>
  );
}
