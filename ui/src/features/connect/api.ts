/**
 * The connect screen's back-end calls. Calls that may need the vault (test,
 * save, connect) go through the vault guard, which asks the user to unlock or
 * create the vault and runs the call once more.
 */
import {
  type ConnectResult,
  type Invoke,
  invoke as bridgeInvoke,
  type SaveConnectionInput,
  type SavedConnection,
  type SavedUri,
  type ServerInfo,
} from "../../api";
import { withVaultPrompt } from "../vault";

export interface ConnectApi {
  listSaved(): Promise<SavedConnection[]>;
  savedUri(id: string): Promise<SavedUri>;
  save(input: SaveConnectionInput): Promise<SavedConnection>;
  remove(id: string): Promise<void>;
  /** `savedId` lets the back end put the saved password into a URI without one. */
  test(uri: string, savedId?: string): Promise<ServerInfo>;
  connect(uri: string, name?: string, savedId?: string): Promise<ConnectResult>;
  connectSaved(id: string): Promise<ConnectResult>;
  /** The saved password as written in the URI (percent-encoded), or null. */
  revealPassword(id: string): Promise<string | null>;
  disconnect(connId: string): Promise<void>;
}

export type VaultGuard = <T>(call: () => Promise<T>) => Promise<T>;

export function createConnectApi(invoke: Invoke = bridgeInvoke, guard: VaultGuard = withVaultPrompt): ConnectApi {
  return {
    listSaved: () => invoke("list_saved_connections"),
    savedUri: (id) => invoke("get_saved_connection_uri", { id }),
    save: (input) => guard(() => invoke("save_connection", { input })),
    remove: async (id) => {
      await invoke("delete_saved_connection", { id });
    },
    test: (uri, savedId) => guard(() => invoke("test_connection", savedId !== undefined ? { uri, savedId } : { uri })),
    connect: (uri, name, savedId) =>
      guard(() =>
        invoke("connect", {
          uri,
          ...(name !== undefined && name !== "" ? { name } : {}),
          ...(savedId !== undefined ? { savedId } : {}),
        }),
      ),
    connectSaved: (id) => guard(() => invoke("connect_saved", { id })),
    revealPassword: (id) => invoke("vault_reveal_connection", { id }),
    disconnect: async (connId) => {
      await invoke("disconnect", { connId });
    },
  };
}
