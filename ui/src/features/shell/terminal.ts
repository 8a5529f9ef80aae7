/**
 * The terminal emulator of the shell view, behind the few operations the view
 * needs, so the view's logic can be tested with a stand-in. The real one
 * (xterm.ts) is loaded when the first shell tab needs it.
 */

export interface ShellTerminal {
  readonly cols: number;
  readonly rows: number;
  open(container: HTMLElement): void;
  /** Fits columns and rows to the container. */
  fit(): void;
  focus(): void;
  write(data: string): void;
  /** Pastes as typed text: line ends become carriage returns, bracketed when the shell asked for it. */
  paste(text: string): void;
  /** Empties screen and scrollback but the cursor's line, which becomes the first. */
  clear(): void;
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
  onData(listener: (data: string) => void): void;
  onResize(listener: (size: { cols: number; rows: number }) => void): void;
  /** Sees every key event first; answering false keeps it from the terminal. */
  onKey(handler: (event: KeyboardEvent) => boolean): void;
  dispose(): void;
}

export type TerminalFactory = () => ShellTerminal;

export function isWindowsAgent(agent: string = globalThis.navigator?.userAgent ?? ""): boolean {
  return agent.includes("Windows");
}
