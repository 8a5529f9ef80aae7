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
const pt: Messages<Key> = {
  "path.open": "Caminho do arquivo a abrir",
  "path.openFolder": "Caminho da pasta",
  "path.save": "Caminho do arquivo a gravar",
  "path.hint":
    "Esta página roda em um navegador, que não mostra o diálogo de arquivos do sistema: digite o caminho completo.",
  "path.empty": "Digite um caminho",
  "path.nul": "Um caminho não pode conter o caractere NUL",
  "path.relative": "Digite um caminho absoluto (começando com /)",
  "path.kind": "Esperado um arquivo terminado em {extensions}",
};
const es: Messages<Key> = {
  "path.open": "Ruta del archivo que se abrirá",
  "path.openFolder": "Ruta de la carpeta",
  "path.save": "Ruta del archivo que se escribirá",
  "path.hint":
    "Esta página se ejecuta en un navegador, que no muestra el diálogo de archivos del sistema: escriba la ruta completa.",
  "path.empty": "Escriba una ruta",
  "path.nul": "Una ruta no puede contener el carácter NUL",
  "path.relative": "Escriba una ruta absoluta (que empiece por /)",
  "path.kind": "Se esperaba un archivo terminado en {extensions}",
};
const zh: Messages<Key> = {
  "path.open": "要打开的文件路径",
  "path.openFolder": "文件夹路径",
  "path.save": "要写入的文件路径",
  "path.hint": "此页面运行在浏览器中，无法显示系统的文件对话框：请输入完整路径。",
  "path.empty": "请输入路径",
  "path.nul": "路径不能包含 NUL 字符",
  "path.relative": "请输入绝对路径（以 / 开头）",
  "path.kind": "应为以 {extensions} 结尾的文件",
};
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

/**
 * Asks for a path in a dialog of the page. Resolves with the checked path,
 * or null when the user cancels (button, Escape).
 */
export function askPathInPage(kind: DialogKind, options: FileDialogOptions, home = ""): Promise<string | null> {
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
      const path = input.value;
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
    input.addEventListener("input", () => {
      problem.textContent = "";
      input.removeAttribute("aria-invalid");
    });
    document.body.append(dialog);
    dialog.showModal();
    input.focus();
    input.setSelectionRange(...firstSelection(input.value, kind));
  });
}
