/**
 * One open connection in the navigator: its header (a click opens the
 * cluster view), its hover buttons, and its databases, reloaded whenever the
 * connection's refresh counter changes.
 */
import { useEffect } from "react";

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
import { commonMessages, failureText, useLang, useTranslator } from "../../i18n";
import { type OpenConnection, useAppStore } from "../../state/app";
import { OPEN_DEFAULT_COLOR } from "../connect";
import { DatabaseNode } from "./DatabaseNode";
import { navigatorMessages } from "./messages";
import { branchOf, isExpanded, useNavigator, useNavigatorActions } from "./store";

export interface ConnectionNodeProps {
  connection: OpenConnection;
  filter: string;
  onCreate: (db: string | undefined) => void;
}

export function ConnectionNode({ connection, filter, onCreate }: ConnectionNodeProps) {
  const t = useTranslator(navigatorMessages);
  const tc = useTranslator(commonMessages);
  const { connId } = connection;
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const openTab = useAppStore((s) => s.openTab);
  const expanded = useNavigator((s) => isExpanded(s.expanded, connId));
  const { items: databases, failure } = useNavigator((s) => branchOf(s.databases, connId));
  const { loadDatabases, setExpanded, refresh, disconnect } = useNavigatorActions();
  useLang();
  const error = failure === null ? "" : failureText(failure.value);

  useEffect(() => {
    void loadDatabases(connId);
  }, [connId, refreshKey, loadDatabases]);

  const color = connection.color ?? OPEN_DEFAULT_COLOR;
  const server = connection.server;
  return (
    <div className="nav-conn" role="treeitem" aria-expanded={expanded} data-testid={`conn-${connection.name}`}>
      <div className="nav-row nav-conn-row">
        <button
          type="button"
          className="nav-chevron"
          aria-label={connection.name}
          onClick={() => setExpanded(connId, undefined, !expanded)}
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
            <span className="nav-conn-name" title={connection.name}>
              {connection.name}
            </span>
            <span className="nav-conn-server">
              {server.topology} · v{server.version}
            </span>
          </span>
        </button>
        <span className="nav-hover">
          <IconButton title={t("sidebar.performance")} onClick={() => openTab({ kind: "performance", connId })}>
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
          <IconButton title={t("sidebar.disconnect")} danger onClick={() => void disconnect(connId)}>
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
