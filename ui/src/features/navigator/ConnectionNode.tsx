/**
 * One open connection in the navigator: its header (a click opens the
 * cluster view), its hover buttons, and its databases, reloaded whenever the
 * connection's refresh counter changes.
 */
import { useEffect, useState } from "react";

import type { DatabaseInfo } from "../../api";
import { IconButton, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import {
  ActivityIcon,
  ChevronDownIcon,
  ChevronRightIcon,
  PlugIcon,
  PlusIcon,
  RefreshIcon,
  ServerIcon,
  TerminalIcon,
  WrenchIcon,
} from "../../components/icons";
import { useFailure } from "../../hooks/useFailure";
import { commonMessages, useTranslator } from "../../i18n";
import { type OpenConnection, useAppStore } from "../../state/app";
import { OPEN_DEFAULT_COLOR } from "../connect/form";
import { connectMessages } from "../connect/messages";
import { navigatorApi } from "./api";
import { DatabaseNode } from "./DatabaseNode";

export interface ConnectionNodeProps {
  connection: OpenConnection;
  filter: string;
  onCreate: (db: string | undefined) => void;
}

export function ConnectionNode({ connection, filter, onCreate }: ConnectionNodeProps) {
  const t = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const { connId } = connection;
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const openTab = useAppStore((s) => s.openTab);
  const refresh = useAppStore((s) => s.refresh);
  const removeConnection = useAppStore((s) => s.removeConnection);
  const [expanded, setExpanded] = useState(true);
  const [databases, setDatabases] = useState<DatabaseInfo[] | null>(null);
  const { text: error, set: setFailure, clear: clearFailure } = useFailure();

  useEffect(() => {
    let current = true;
    clearFailure();
    navigatorApi.listDatabases(connId).then(
      (list) => {
        if (current) setDatabases(list);
      },
      (failure: unknown) => {
        if (current) setFailure(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [connId, refreshKey, clearFailure, setFailure]);

  const disconnect = () => {
    // The interface lets go of the connection even when the back end fails to.
    navigatorApi
      .disconnect(connId)
      .catch(() => undefined)
      .finally(() => removeConnection(connId));
  };

  const color = connection.color ?? OPEN_DEFAULT_COLOR;
  const server = connection.server;
  return (
    <div className="nav-conn" role="treeitem" aria-expanded={expanded} data-testid={`conn-${connection.name}`}>
      <div className="nav-row nav-conn-row">
        <button
          type="button"
          className="nav-chevron"
          aria-label={connection.name}
          onClick={() => setExpanded(!expanded)}
        >
          {expanded ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
        </button>
        <button
          type="button"
          className="nav-conn-head"
          title={t("sidebar.clusterTip")}
          onClick={() => openTab({ kind: "cluster", connId })}
        >
          <ServerIcon size={15} style={{ color }} />
          <span className="nav-conn-text">
            <span className="nav-conn-name">{connection.name}</span>
            <span className="nav-conn-server">
              {server.topology} · v{server.version}
            </span>
          </span>
        </button>
        <span className="nav-hover">
          <IconButton title={t("tab.performance")} onClick={() => openTab({ kind: "performance", connId })}>
            <ActivityIcon size={13} />
          </IconButton>
          <IconButton title={t("sidebar.shell")} onClick={() => openTab({ kind: "shell", connId })}>
            <TerminalIcon size={13} />
          </IconButton>
          <IconButton title={t("sidebar.tools")} onClick={() => openTab({ kind: "tools", connId })}>
            <WrenchIcon size={13} />
          </IconButton>
          <IconButton title={t("sidebar.createDb")} onClick={() => onCreate(undefined)}>
            <PlusIcon size={13} />
          </IconButton>
          <IconButton title={tc("common.refresh")} onClick={() => refresh(connId)}>
            <RefreshIcon size={13} />
          </IconButton>
          <IconButton title={t("sidebar.disconnect")} danger onClick={disconnect}>
            <PlugIcon size={13} />
          </IconButton>
        </span>
      </div>
      {expanded && (
        <div role="group">
          <ErrorBox text={error} />
          {databases === null && error === "" && (
            <div className="nav-loading">
              <Spinner size={13} />
            </div>
          )}
          {databases?.map((entry) => (
            <DatabaseNode
              key={entry.name}
              connId={connId}
              entry={entry}
              filter={filter}
              refreshKey={refreshKey}
              onCreate={() => onCreate(entry.name)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
