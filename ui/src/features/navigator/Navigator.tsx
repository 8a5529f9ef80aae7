/**
 * The left column while connections are open: the product header with the
 * Connect button, the filter box, and one node per open connection with its
 * databases and collections.
 */
import "./navigator.css";

import { useState } from "react";

import { navigatorApi } from "../../api/navigator";
import { Button } from "../../components/Button";
import { PlusIcon, SearchIcon, ZapIcon } from "../../components/icons";
import { commonMessages, useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { connectMessages } from "../connect/messages";
import { ConnectionNode } from "./ConnectionNode";
import { CreateDialog } from "./CreateDialog";
import { pageNavigatorFrame } from "./frame";
import { navigatorMessages } from "./messages";
import { RenameDialog } from "./RenameDialog";
import { createNavigatorStore, NavigatorStoreContext, useNavigator, useNavigatorActions } from "./store";

export function Navigator() {
  const [store] = useState(() => createNavigatorStore(navigatorApi, pageNavigatorFrame));
  return (
    <NavigatorStoreContext.Provider value={store}>
      <NavigatorColumn />
    </NavigatorStoreContext.Provider>
  );
}

function NavigatorColumn() {
  const t = useTranslator(navigatorMessages);
  const tk = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const connections = useAppStore((s) => s.connections);
  const setShowConnect = useAppStore((s) => s.setShowConnect);
  const filterText = useNavigator((s) => s.filterText);
  const creating = useNavigator((s) => s.creating);
  const renaming = useNavigator((s) => s.renaming);
  const { setFilterText, openCreate, closeCreate, closeRename } = useNavigatorActions();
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
          label={tk("connect.connect")}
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
            onCreate={(db) => openCreate({ connId: connection.connId, db })}
          />
        ))}
      </div>
      {creating !== null && <CreateDialog target={creating} onClose={closeCreate} />}
      {renaming !== null && <RenameDialog ns={renaming} onClose={closeRename} />}
    </nav>
  );
}
