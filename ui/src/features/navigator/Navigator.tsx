/**
 * The left column while connections are open: the product header with the
 * Connect button, the filter box, and one node per open connection with its
 * databases and collections.
 */
import "./navigator.css";

import { useState } from "react";

import { Button } from "../../components/Button";
import { PlusIcon, SearchIcon, ZapIcon } from "../../components/icons";
import { commonMessages, useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { connectMessages } from "../connect/messages";
import { ConnectionNode } from "./ConnectionNode";
import { CreateDialog, type CreateTarget } from "./CreateDialog";

export function Navigator() {
  const t = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const connections = useAppStore((s) => s.connections);
  const setShowConnect = useAppStore((s) => s.setShowConnect);
  const [filterText, setFilterText] = useState("");
  const [create, setCreate] = useState<CreateTarget | null>(null);
  const filter = filterText.trim().toLowerCase();

  return (
    <nav
      className="navigator"
      data-testid="navigator"
      aria-label={tc("status.activeConnections", { n: connections.length })}
    >
      <div className="nav-header">
        <ZapIcon size={16} className="accent" />
        <span className="nav-product">Mossgate</span>
        <span className="spacer" />
        <Button
          size="sm"
          icon={<PlusIcon size={13} />}
          label={t("connect.connect")}
          onClick={() => setShowConnect(true)}
        />
      </div>
      <div className="nav-filter">
        <SearchIcon size={13} className="nav-filter-icon" />
        <input
          className="field"
          value={filterText}
          placeholder={t("sidebar.filterPlaceholder")}
          aria-label={t("sidebar.filterPlaceholder")}
          spellCheck={false}
          onChange={(event) => setFilterText(event.target.value)}
        />
      </div>
      <div className="nav-tree" role="tree">
        {connections.map((connection) => (
          <ConnectionNode
            key={connection.connId}
            connection={connection}
            filter={filter}
            onCreate={(db) => setCreate({ connId: connection.connId, db })}
          />
        ))}
      </div>
      {create !== null && <CreateDialog target={create} onClose={() => setCreate(null)} />}
    </nav>
  );
}
