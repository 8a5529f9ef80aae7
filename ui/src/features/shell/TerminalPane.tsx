/**
 * One terminal and its mongosh session: the shell view mounts a new one for
 * every generation (restart, reconnect), and taking it down closes the
 * session. Input and size changes flow only while the session is open.
 */
import { useEffect, useRef, useState } from "react";

import { Channel, type ShellEvent } from "../../api";
import { Button } from "../../components/Button";
import { failureText, useTranslator } from "../../i18n";
import { copyText, pasteText } from "../../lib/desktopShell";
import type { ShellApi } from "./api";
import { createInputQueue, createLatestSender } from "./inputQueue";
import { shellMessages } from "./messages";
import type { ShellTerminal, TerminalFactory } from "./terminal";

const GREY = "\x1b[90m";
const RED = "\x1b[31m";
const RESET = "\x1b[0m";

interface TerminalPaneProps {
  api: ShellApi;
  connId: string;
  db: string | null;
  active: boolean;
  createTerminal: TerminalFactory;
  /** The terminal of this generation, or null once it is taken down (for the header's Clear). */
  onTerminal: (terminal: ShellTerminal | null) => void;
  onReconnect: () => void;
}

function isVisible(element: HTMLElement): boolean {
  return element.offsetWidth > 0 && element.offsetHeight > 0;
}

export function TerminalPane({ api, connId, db, active, createTerminal, onTerminal, onReconnect }: TerminalPaneProps) {
  const t = useTranslator(shellMessages);
  const container = useRef<HTMLDivElement>(null);
  const terminal = useRef<ShellTerminal | null>(null);
  const [showReconnect, setShowReconnect] = useState(false);
  // The texts the session writes into the terminal, read when they are written.
  const texts = useRef(t);
  texts.current = t;

  useEffect(() => {
    const element = container.current;
    if (element === null) return;
    const term = createTerminal();
    terminal.current = term;
    const session = { id: null as string | null, ended: false, disposed: false };
    const open = () => session.id !== null && !session.ended && !session.disposed;
    const fit = () => {
      if (!isVisible(element)) return;
      try {
        term.fit();
      } catch {
        // A terminal without a measurable font yet keeps its size.
      }
    };
    term.open(element);
    fit();
    onTerminal(term);

    const write = createInputQueue((data) => api.write(session.id ?? "", data));
    const resize = createLatestSender((size: { cols: number; rows: number }) =>
      api.resize(session.id ?? "", size.cols, size.rows),
    );
    term.onData((data) => {
      if (open()) write(data);
    });
    term.onResize((size) => {
      if (open()) resize(size);
    });

    const paste = async () => {
      const text = await pasteText().catch(() => "");
      if (session.disposed) return;
      if (text !== "" && !session.ended) term.paste(text);
      term.focus();
    };
    const copySelection = () => {
      const text = term.getSelection();
      if (text !== "") void copyText(text).catch(() => undefined);
    };
    term.onKey((event) => {
      if (!event.ctrlKey || !event.shiftKey || event.altKey) return true;
      const key = event.key.toLowerCase();
      if (key !== "c" && key !== "v") return true;
      if (event.type === "keydown") {
        event.preventDefault();
        if (key === "c") {
          if (term.hasSelection()) copySelection();
        } else void paste();
      }
      return false;
    });
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (term.hasSelection()) {
        copySelection();
        term.clearSelection();
      } else void paste();
    };
    element.addEventListener("contextmenu", onContextMenu, { capture: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    observer?.observe(element);

    const channel = new Channel<ShellEvent>((event) => {
      if (session.disposed) return;
      if (event.kind === "output") {
        term.write(event.data);
        return;
      }
      session.ended = true;
      const text =
        event.code !== null && event.code !== 0
          ? texts.current("shell.closedCode", { code: event.code })
          : texts.current("shell.closed");
      term.write(`\r\n${GREY}${text}${RESET}\r\n`);
      setShowReconnect(true);
    });
    api.open(connId, db, term.cols, term.rows, channel).then(
      (id) => {
        if (session.disposed) {
          void api.close(id).catch(() => undefined);
          return;
        }
        session.id = id;
        // The size now, which may differ from the one the session was opened with.
        if (!session.ended) resize({ cols: term.cols, rows: term.rows });
      },
      (failure: unknown) => {
        if (session.disposed) return;
        session.ended = true;
        term.write(`${RED}${texts.current("shell.openFailed", { error: failureText(failure) })}${RESET}\r\n`);
        setShowReconnect(true);
      },
    );

    return () => {
      session.disposed = true;
      observer?.disconnect();
      element.removeEventListener("contextmenu", onContextMenu, { capture: true });
      if (session.id !== null) void api.close(session.id).catch(() => undefined);
      onTerminal(null);
      terminal.current = null;
      term.dispose();
    };
    // One terminal and one session per mount: a new generation is a new mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => {
      const element = container.current;
      const term = terminal.current;
      if (element === null || term === null || !isVisible(element)) return;
      try {
        term.fit();
      } catch {
        // As above.
      }
      term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);

  return (
    <div className="shell-terminal-wrap">
      <div className="shell-terminal" ref={container} data-testid="shell-terminal" />
      {showReconnect && (
        <Button
          className="shell-reconnect"
          variant="primary"
          size="sm"
          label={t("shell.reconnect")}
          onClick={onReconnect}
        />
      )}
    </div>
  );
}
