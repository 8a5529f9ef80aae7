/**
 * The real terminal: xterm.js with its fit add-on, which sizes columns and
 * rows to the container (at least 2 by 1, leaving room for the scroll bar).
 * Kept out of the start-up bundle; the shell view loads it on first use.
 */
import "@xterm/xterm/css/xterm.css";

import { FitAddon } from "@xterm/addon-fit";
import { type ITerminalOptions, Terminal } from "@xterm/xterm";

import { isWindowsAgent, type ShellTerminal } from "./terminal";

const TERMINAL_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  cursorInactiveStyle: "block",
  fontFamily: '"Cascadia Mono", "JetBrains Mono", Consolas, monospace',
  fontSize: 13,
  scrollback: 10_000,
  theme: {
    background: "#0e1318",
    foreground: "#d5dde5",
    cursor: "#00ed64",
    cursorAccent: "#0e1318",
    selectionBackground: "#00ed6440",
    black: "#1a222b",
    brightBlack: "#7f8c99",
    red: "#ff6b6b",
    brightRed: "#ff8a8a",
    green: "#00ed64",
    brightGreen: "#5dff9f",
    yellow: "#ffc857",
    brightYellow: "#ffd98a",
    blue: "#4cc3ff",
    brightBlue: "#82aaff",
    magenta: "#c792ea",
    brightMagenta: "#ddb3ff",
    cyan: "#89ddff",
    brightCyan: "#a6e8ff",
    white: "#d5dde5",
    brightWhite: "#ffffff",
  },
};

export function createXterm(): ShellTerminal {
  const term = new Terminal({
    ...TERMINAL_OPTIONS,
    ...(isWindowsAgent() ? { windowsPty: { backend: "conpty" as const } } : {}),
  });
  const fitter = new FitAddon();
  term.loadAddon(fitter);
  return {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    open: (container) => term.open(container),
    fit: () => fitter.fit(),
    focus: () => term.focus(),
    write: (data) => term.write(data),
    paste: (text) => term.paste(text),
    clear: () => term.clear(),
    hasSelection: () => term.hasSelection(),
    getSelection: () => term.getSelection(),
    clearSelection: () => term.clearSelection(),
    onData: (listener) => void term.onData(listener),
    onResize: (listener) => void term.onResize(listener),
    onKey: (handler) => term.attachCustomKeyEventHandler(handler),
    dispose: () => term.dispose(),
  };
}
