/**
 * The connect screen: saved connections on the left, the connection form on
 * the right. Each showing starts with a new form and a fresh list.
 */
import "./connect.css";

import { useEffect, useState } from "react";

import { useAppStore } from "../../state/app";
import { useVaultStore } from "../vault";
import { type ConnectApi, createConnectApi } from "./api";
import { ConnectionFormView } from "./ConnectionFormView";
import { SavedList } from "./SavedList";
import { type ConnectFrame, ConnectStoreContext, createConnectStore } from "./store";

/** The frame and vault as the page has them. */
function pageFrame(): ConnectFrame {
  const app = useAppStore.getState();
  return {
    toast: app.toast,
    confirm: app.confirm,
    addConnection: app.addConnection,
    askVault: (mode) => useVaultStore.getState().ask(mode),
  };
}

export interface ConnectScreenProps {
  /** The back end as the screen reaches it; the page's bridge unless given. */
  api?: ConnectApi;
}

export function ConnectScreen({ api }: ConnectScreenProps) {
  const [store] = useState(() => createConnectStore(api ?? createConnectApi(), pageFrame()));

  useEffect(() => {
    void store.getState().reload();
  }, [store]);

  return (
    <ConnectStoreContext.Provider value={store}>
      <div className="connect-screen" data-testid="connect-screen">
        <SavedList />
        <ConnectionFormView />
      </div>
    </ConnectStoreContext.Provider>
  );
}
