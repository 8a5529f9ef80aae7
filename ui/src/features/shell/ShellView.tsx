/**
 * A shell tab: mongosh in a terminal against the tab's connection (and
 * database). The view first finds mongosh, offers to download or choose it
 * when there is none, then runs one terminal per session generation.
 */
import "./shell.css";

import { useCallback, useEffect, useRef, useState } from "react";

import type { MongoshPath, MongoshSource } from "../../api";
import { IconButton, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { RefreshIcon, TerminalIcon, TrashIcon } from "../../components/icons";
import { useFailure } from "../../hooks/useFailure";
import { useTranslator } from "../../i18n";
import type { KeyOf } from "../../i18n/translator";
import { type Tab, useAppStore } from "../../state/app";
import { type ShellApi, shellApi } from "./api";
import { DownloadPanel } from "./DownloadPanel";
import { shellMessages } from "./messages";
import type { ShellTerminal, TerminalFactory } from "./terminal";
import { TerminalPane } from "./TerminalPane";

type Status = "checking" | "ready" | "missing";

const SOURCE_KEYS: Record<MongoshSource, KeyOf<typeof shellMessages>> = {
  custom: "shell.source.custom",
  bundled: "shell.source.bundled",
  path: "shell.source.path",
  system: "shell.source.system",
};

interface ShellViewProps {
  tab: Tab;
  active: boolean;
  api?: ShellApi;
  /** The terminal emulator; xterm.js, loaded when first needed, unless given. */
  createTerminal?: TerminalFactory;
}

let xterm: Promise<TerminalFactory> | undefined;
function loadXterm(): Promise<TerminalFactory> {
  xterm ??= import("./xterm").then((module) => module.createXterm);
  return xterm;
}

export function ShellView({ tab, active, api = shellApi, createTerminal }: ShellViewProps) {
  const t = useTranslator(shellMessages);
  const connId = tab.connId;
  const db = tab.db !== undefined && tab.db !== "" ? tab.db : null;
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name) ?? connId;
  const [status, setStatus] = useState<Status>("checking");
  const [mongosh, setMongosh] = useState<MongoshPath | null>(null);
  const searchFailure = useFailure();
  const { set: setSearchFailure, clear: clearSearchFailure } = searchFailure;
  const [generation, setGeneration] = useState(0);
  const terminal = useRef<ShellTerminal | null>(null);
  const [factory, setFactory] = useState<TerminalFactory | null>(() => createTerminal ?? null);
  const loadFailure = useFailure();
  const setLoadFailure = loadFailure.set;
  const searches = useRef(0);

  const search = useCallback(async () => {
    const mine = ++searches.current;
    setStatus("checking");
    clearSearchFailure();
    try {
      const found = await api.find(null);
      if (mine !== searches.current) return;
      setMongosh(found);
      setStatus(found !== null ? "ready" : "missing");
    } catch (failure) {
      if (mine !== searches.current) return;
      setSearchFailure(failure);
      setStatus("missing");
    }
  }, [api, clearSearchFailure, setSearchFailure]);

  useEffect(() => {
    void search();
    // A search answered after the view is gone changes nothing.
    return () => {
      searches.current += 1;
    };
  }, [search]);

  useEffect(() => {
    if (status !== "ready" || factory !== null) return;
    let stale = false;
    loadXterm().then(
      (make) => !stale && setFactory(() => make),
      (failure: unknown) => !stale && setLoadFailure(failure),
    );
    return () => {
      stale = true;
    };
  }, [status, factory, setLoadFailure]);

  const found = (path: MongoshPath) => {
    searches.current += 1;
    setMongosh(path);
    setStatus("ready");
  };
  const restart = () => setGeneration((g) => g + 1);
  const onTerminal = useCallback((term: ShellTerminal | null) => {
    terminal.current = term;
  }, []);

  return (
    <div className="shell-view" data-testid="shell-view">
      <header className="shell-header">
        <TerminalIcon size={18} className="accent" />
        <div className="shell-heading">
          <div className="shell-title">{db !== null ? `${name} · ${db}` : name}</div>
          {mongosh !== null && (
            <div className="muted shell-version" title={mongosh.path}>
              {t("shell.header.version", { version: mongosh.version })} · {t(SOURCE_KEYS[mongosh.source])}
            </div>
          )}
        </div>
        {status === "ready" && (
          <>
            <span className="muted shell-hint">{t("shell.hint")}</span>
            <IconButton title={t("shell.header.clear")} onClick={() => terminal.current?.clear()}>
              <TrashIcon size={15} />
            </IconButton>
            <IconButton title={t("shell.header.restart")} onClick={restart}>
              <RefreshIcon size={15} />
            </IconButton>
          </>
        )}
      </header>
      <div className="shell-body">
        {status === "checking" && (
          <p className="muted shell-checking">
            <Spinner size={14} /> {t("shell.checking")}
          </p>
        )}
        {status === "missing" && (
          <DownloadPanel
            api={api}
            searchError={searchFailure.text}
            onFound={found}
            onSearchAgain={() => void search()}
          />
        )}
        {status === "ready" && <ErrorBox text={loadFailure.text} />}
        {status === "ready" && factory !== null && (
          <TerminalPane
            key={generation}
            api={api}
            connId={connId}
            db={db}
            active={active}
            createTerminal={factory}
            onTerminal={onTerminal}
            onReconnect={restart}
          />
        )}
      </div>
    </div>
  );
}
