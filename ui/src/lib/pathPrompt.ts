/**
 * The page's own file dialog, for when the page runs in a browser and the
 * host cannot show one: the user types the path, which is checked as the
 * host checks paths (absolute, no NUL character) and against the kind of
 * file the caller expects (its filters' extensions).
 */
import type { FileDialogOptions } from "../api";
import { commonMessages, translator } from "../i18n";
import { dictionary, type Messages } from "../i18n/translator";

const en = {
  "path.open": "Path of the file to open",
  "path.openFolder": "Path of the folder",
  "path.save": "Path of the file to write",
  "path.hint": "This page runs in a browser, which cannot show the system's file dialog: type the full path.",
  "path.empty": "Type a path",
  "path.nul": "A path cannot hold the NUL character",
  "path.relative": "Type an absolute path (starting with /)",
  "path.kind": "Expected a file ending in {extensions}",
} as const;
type Key = keyof typeof en;
const pt = (): Messages<Key> => ({
  "path.open": "Caminho do arquivo a abrir",
  "path.openFolder": "Caminho da pasta",
  "path.save": "Caminho do arquivo a gravar",
  "path.hint":
    "Esta página roda em um navegador, que não mostra o diálogo de arquivos do sistema: digite o caminho completo.",
  "path.empty": "Digite um caminho",
  "path.nul": "Um caminho não pode conter o caractere NUL",
  "path.relative": "Digite um caminho absoluto (começando com /)",
  "path.kind": "Esperado um arquivo terminado em {extensions}",
});
const es = (): Messages<Key> => ({
  "path.open": "Ruta del archivo que se abrirá",
  "path.openFolder": "Ruta de la carpeta",
  "path.save": "Ruta del archivo que se escribirá",
  "path.hint":
    "Esta página se ejecuta en un navegador, que no muestra el diálogo de archivos del sistema: escriba la ruta completa.",
  "path.empty": "Escriba una ruta",
  "path.nul": "Una ruta no puede contener el carácter NUL",
  "path.relative": "Escriba una ruta absoluta (que empiece por /)",
  "path.kind": "Se esperaba un archivo terminado en {extensions}",
});
const zh = (): Messages<Key> => ({
  "path.open": "要打开的文件路径",
  "path.openFolder": "文件夹路径",
  "path.save": "要写入的文件路径",
  "path.hint": "此页面运行在浏览器中，无法显示系统的文件对话框：请输入完整路径。",
  "path.empty": "请输入路径",
  "path.nul": "路径不能包含 NUL 字符",
  "path.relative": "请输入绝对路径（以 / 开头）",
  "path.kind": "应为以 {extensions} 结尾的文件",
});
const pathMessages = dictionary(pt, en, es, zh);

export type DialogKind = "open" | "save";

/** The extensions the caller expects, lower-cased without the dot; none when any file will do. */
function expectedExtensions(kind: DialogKind, options: FileDialogOptions): string[] {
  if (kind === "open" && options.directory === true) return [];
  const all = (options.filters ?? []).flatMap((filter) => filter.extensions.map((ext) => ext.toLowerCase()));
  return all.includes("*") ? [] : all;
}

/** Why the typed path cannot be used, as a message of this dialog; null when it can. */
export function pathProblem(
  path: string,
  kind: DialogKind,
  options: FileDialogOptions,
): { key: Key; params?: Record<string, string> } | null {
  if (path.trim() === "") return { key: "path.empty" };
  if (path.includes("\0")) return { key: "path.nul" };
  if (!path.startsWith("/")) return { key: "path.relative" };
  const expected = expectedExtensions(kind, options);
  if (expected.length > 0) {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    const ext = dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
    if (!expected.includes(ext)) {
      return { key: "path.kind", params: { extensions: expected.map((e) => `.${e}`).join(", ") } };
    }
  }
  return null;
}

/**
 * The field's first text: an absolute default path as it is; otherwise the
 * home folder the host named, with the default file name in it when there is
 * one (as a system dialog starts); empty when neither is known.
 */
export function initialText(options: FileDialogOptions, home = ""): string {
  const given = options.defaultPath ?? "";
  if (given.startsWith("/")) return given;
  if (!home.startsWith("/")) return "";
  const folder = home.endsWith("/") ? home : `${home}/`;
  return `${folder}${given}`;
}

/** The part of the first text a user replaces first: a file name's stem, or nothing (the caret at the end). */
export function firstSelection(text: string, kind: DialogKind): [number, number] {
  const name = text.lastIndexOf("/") + 1;
  const dot = text.lastIndexOf(".");
  if (kind !== "save" || name >= text.length) return [text.length, text.length];
  return [name, dot > name ? dot : text.length];
}

/** Whether typed text names a path of its own rather than a name in the proposed folder. */
function startsNewPath(typed: string): boolean {
  return typed.startsWith("/") || typed.startsWith("~");
}

/** The text the dialog proposed, the part of it selected first, and whether anything was typed since. */
export interface Proposal {
  text: string;
  selection: [number, number];
  edited: boolean;
}

/**
 * The field after `typed` replaces the selection [start, end) of `value`,
 * and the caret. Over the proposed text as the dialog left it (nothing typed
 * yet, the first selection in place), text that starts with "/" or "~" is a
 * new path and replaces it all. Once anything was typed, every key goes where
 * the caret is, even when the typed text has rebuilt the proposal.
 */
export function typeOver(
  value: string,
  [start, end]: [number, number],
  typed: string,
  proposed: Proposal,
): { value: string; caret: number } {
  const untouched =
    !proposed.edited && value === proposed.text && start === proposed.selection[0] && end === proposed.selection[1];
  if (untouched && startsNewPath(typed)) return { value: typed, caret: typed.length };
  return { value: value.slice(0, start) + typed + value.slice(end), caret: start + typed.length };
}

/** A path that starts with "~" is read in the home folder the host named; any other is as typed. */
export function resolveTyped(path: string, home: string): string {
  if (!home.startsWith("/") || !(path === "~" || path.startsWith("~/"))) return path;
  const folder = home.endsWith("/") ? home.slice(0, -1) : home;
  return `${folder}${path.slice(1)}` || "/";
}

/**
 * Keeps the keys typed from now until the dialog shows (characters, and the
 * keys that edit or answer: Backspace, Enter, Escape) while the host is
 * asked whether the page must ask itself, so that nothing typed at once is
 * lost or reaches the page under the dialog. `stop` ends the capture and
 * gives the keys in order.
 */
export function captureEarlyKeys(): { stop(): string[] } {
  const keys: string[] = [];
  const onKey = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    const editing = event.key === "Backspace" || event.key === "Enter" || event.key === "Escape";
    if (!editing && event.key.length !== 1) return;
    event.preventDefault();
    event.stopPropagation();
    keys.push(event.key);
  };
  window.addEventListener("keydown", onKey, true);
  return {
    stop() {
      window.removeEventListener("keydown", onKey, true);
      return keys.splice(0);
    },
  };
}

/**
 * Asks for a path in a dialog of the page. Resolves with the checked path,
 * or null when the user cancels (button, Escape).
 */
export function askPathInPage(
  kind: DialogKind,
  options: FileDialogOptions,
  home = "",
  early: string[] = [],
): Promise<string | null> {
  const t = translator(pathMessages);
  const tc = translator(commonMessages);
  const dialog = document.createElement("dialog");
  dialog.className = "modal path-prompt";
  dialog.setAttribute("data-testid", "path-prompt");
  const titleKey: Key = kind === "save" ? "path.save" : options.directory === true ? "path.openFolder" : "path.open";
  const form = document.createElement("form");
  form.method = "dialog";
  const title = document.createElement("h2");
  title.className = "modal-title";
  title.id = `path-prompt-title-${Date.now().toString(36)}`;
  title.textContent = options.title ?? t(titleKey);
  dialog.setAttribute("aria-labelledby", title.id);
  const hint = document.createElement("p");
  hint.className = "muted";
  hint.textContent = t("path.hint");
  const input = document.createElement("input");
  input.className = "field-mono";
  input.spellcheck = false;
  input.autocomplete = "off";
  input.value = initialText(options, home);
  input.setAttribute("aria-label", t(titleKey));
  input.style.width = "100%";
  const problem = document.createElement("p");
  problem.className = "path-prompt-error";
  problem.setAttribute("role", "alert");
  problem.style.color = "var(--danger)";
  problem.style.minHeight = "1.2em";
  const footer = document.createElement("div");
  footer.className = "modal-footer";
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "btn btn-default btn-md";
  cancel.textContent = tc("common.cancel");
  const ok = document.createElement("button");
  ok.type = "submit";
  ok.className = "btn btn-primary btn-md";
  ok.textContent = tc("common.confirm");
  footer.append(cancel, ok);
  const body = document.createElement("div");
  body.className = "modal-body";
  body.append(hint, input, problem);
  form.append(title, body, footer);
  dialog.append(form);
  dialog.style.maxWidth = "560px";
  dialog.style.width = "100%";

  return new Promise((resolve) => {
    let answer: string | null = null;
    const finish = () => {
      dialog.remove();
      resolve(answer);
    };
    dialog.addEventListener("close", finish, { once: true });
    // Keys stay in this dialog: an Escape here must not also close a dialog under it.
    dialog.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Escape") {
        event.preventDefault();
        dialog.close();
      }
    });
    cancel.addEventListener("click", () => dialog.close());
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const path = resolveTyped(input.value, home);
      const found = pathProblem(path, kind, options);
      if (found !== null) {
        problem.textContent = t(found.key, found.params);
        input.setAttribute("aria-invalid", "true");
        input.focus();
        return;
      }
      answer = path;
      dialog.close();
    });
    const clearProblem = () => {
      problem.textContent = "";
      input.removeAttribute("aria-invalid");
    };
    const proposed: Proposal = { text: input.value, selection: firstSelection(input.value, kind), edited: false };
    input.addEventListener("input", () => {
      proposed.edited = true;
      clearProblem();
    });
    const selection = (): [number, number] => [input.selectionStart ?? 0, input.selectionEnd ?? 0];
    const put = (next: { value: string; caret: number }) => {
      input.value = next.value;
      input.setSelectionRange(next.caret, next.caret);
      proposed.edited = true;
      clearProblem();
    };
    // A full path typed or pasted over the proposed one replaces it whole.
    input.addEventListener("beforeinput", (event) => {
      const typed = event.data ?? event.dataTransfer?.getData("text/plain") ?? "";
      if (!event.inputType.startsWith("insert") || !startsNewPath(typed)) return;
      const next = typeOver(input.value, selection(), typed, proposed);
      if (next.value !== typed) return;
      event.preventDefault();
      put(next);
    });
    document.body.append(dialog);
    dialog.showModal();
    input.focus();
    input.setSelectionRange(...proposed.selection);
    // The keys typed while the dialog was on its way, as if typed into it.
    for (const key of early) {
      if (!dialog.open) break;
      if (key === "Escape") dialog.close();
      else if (key === "Enter") form.requestSubmit();
      else if (key !== "Backspace") put(typeOver(input.value, selection(), key, proposed));
      else {
        const [start, end] = selection();
        const from = start === end ? Math.max(0, start - 1) : start;
        put({ value: input.value.slice(0, from) + input.value.slice(end), caret: from });
      }
    }
  });
}
