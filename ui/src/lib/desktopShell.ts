/**
 * The desktop shell's file dialogs, clipboard and link opener, as the views
 * use them. A cancelled dialog answers null; other failures reach the caller.
 */
import type { FileDialogOptions } from "../api";
import { invoke, startBridge } from "../api";
import { currentLanguage } from "../i18n";
import { askPathInPage, captureEarlyKeys, type DialogKind } from "./pathPrompt";

function firstPath(answer: unknown): string | null {
  if (typeof answer === "string") return answer;
  if (Array.isArray(answer) && typeof answer[0] === "string") return answer[0];
  return null;
}

/**
 * The browser host's answer when it has no dialog to show: the page asks the
 * user itself, starting in the home folder the host names (when it names one).
 * Undefined when the host's dialog answered.
 */
function askInPage(answer: unknown): { home: string } | undefined {
  if (typeof answer !== "object" || answer === null) return undefined;
  const { askInPage: asks, home } = answer as { askInPage?: unknown; home?: unknown };
  if (asks !== true) return undefined;
  return { home: typeof home === "string" ? home : "" };
}

/**
 * Asks the host for a path; when the page must ask itself, the keys typed
 * meanwhile go into its prompt (elsewhere they are dropped, not left to the
 * page under the dialog).
 */
async function askForPath(
  kind: DialogKind,
  options: FileDialogOptions,
  ask: (frozen: Readonly<FileDialogOptions>) => Promise<unknown>,
): Promise<string | null> {
  const capture = captureEarlyKeys();
  let answer: unknown;
  let early: string[];
  try {
    answer = await ask(Object.freeze({ ...options }));
  } finally {
    early = capture.stop();
  }
  const inPage = askInPage(answer);
  return inPage !== undefined ? askPathInPage(kind, options, inPage.home, early) : firstPath(answer);
}

export function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  return askForPath("open", options, (frozen) => invoke("plugin:dialog|open", { options: frozen }));
}

export function saveFileDialog(options: FileDialogOptions): Promise<string | null> {
  return askForPath("save", options, (frozen) => invoke("plugin:dialog|save", { options: frozen }));
}

/**
 * In a browser (the loopback host) the browser's clipboard is the user's: the
 * page, on a loopback address, is a secure context and has the clipboard API.
 */
function inBrowser(): boolean {
  return startBridge().door.kind === "http";
}

/** Writes through the shell's clipboard, or the page's own when the shell's fails or in a browser. */
export async function copyText(text: string): Promise<void> {
  if (inBrowser()) {
    await navigator.clipboard.writeText(text);
    return;
  }
  try {
    await invoke("plugin:clipboard-manager|write_text", { text });
  } catch {
    await navigator.clipboard.writeText(text);
  }
}

/** Reads the shell's clipboard, or the page's own when the shell's fails or holds no text, or in a browser. */
export async function pasteText(): Promise<string> {
  if (inBrowser()) return navigator.clipboard.readText();
  try {
    const text: unknown = await invoke("plugin:clipboard-manager|read_text");
    if (typeof text === "string") return text;
  } catch {
    // fall through to the page's clipboard
  }
  return navigator.clipboard.readText();
}

/** The maker's download page, in the interface language. */
function downloadPageUrl(lang = currentLanguage()): string {
  return `https://www.brevok.com/download?lang=${encodeURIComponent(lang)}`;
}

/** Opens the download page in the system browser. */
export async function openDownloadPage(): Promise<void> {
  await openExternal(downloadPageUrl());
}

/**
 * Opens an address in the system browser. When the page itself runs in a
 * browser (the loopback host), that browser opens it in a new tab.
 */
async function openExternal(url: string): Promise<void> {
  if (inBrowser()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  await invoke("plugin:opener|open_url", { url });
}
