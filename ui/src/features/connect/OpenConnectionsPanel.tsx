/**
 * The open connections at the window's left edge, where the navigator will
 * stand: the way back to the connect screen, and a disconnect for each
 * connection.
 */
import "./open-connections.css";

import { useState } from "react";

import { Button, IconButton } from "../../components/Button";
import { PlugIcon, PowerIcon } from "../../components/icons";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import type { OpenConnection } from "../../state/app";
import { useAppStore } from "../../state/app";
import { type ConnectApi, createConnectApi } from "./api";
import { OPEN_DEFAULT_COLOR } from "./form";
import { connectMessages } from "./messages";

export interface OpenConnectionsPanelProps {
  /** The back end as the panel reaches it; the page's bridge unless given. */
  api?: ConnectApi;
}

export function OpenConnectionsPanel({ api: given }: OpenConnectionsPanelProps) {
  const t = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const [api] = useState(() => given ?? createConnectApi());
  const connections = useAppStore((s) => s.connections);
  const showConnect = useAppStore((s) => s.showConnect);
  const setShowConnect = useAppStore((s) => s.setShowConnect);
  return (
    <nav className="side-panel open-connections" aria-label={tc("status.activeConnections", { n: connections.length })}>
      <div className="open-connections-header">
        <Button
          size="sm"
          variant="primary"
          icon={<PlugIcon size={13} />}
          label={t("connect.connect")}
          aria-pressed={showConnect}
          onClick={() => setShowConnect(true)}
        />
      </div>
      <ul className="open-connections-list">
        {connections.map((connection) => (
          <OpenConnectionRow key={connection.connId} connection={connection} api={api} />
        ))}
      </ul>
    </nav>
  );
}

function OpenConnectionRow({ connection, api }: { connection: OpenConnection; api: ConnectApi }) {
  const t = useTranslator(connectMessages);
  const removeConnection = useAppStore((s) => s.removeConnection);
  const disconnect = useAction(async () => {
    try {
      await api.disconnect(connection.connId);
    } catch {
      // The connection leaves the interface however the back end answers.
    }
    removeConnection(connection.connId);
  });
  return (
    <li className="open-connection">
      <span className="color-dot" style={{ background: connection.color ?? OPEN_DEFAULT_COLOR }} />
      <span className="open-connection-text">
        <span className="open-connection-name">{connection.name}</span>
        <span className="open-connection-server muted">MongoDB {connection.server.version}</span>
      </span>
      <IconButton
        title={`${t("sidebar.disconnect")}: ${connection.name}`}
        disabled={disconnect.busy}
        onClick={() => void disconnect.run()}
      >
        <PowerIcon size={13} />
      </IconButton>
    </li>
  );
}
