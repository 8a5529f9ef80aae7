/**
 * Commands of the frame, the connect screen and the vault, added to the typed
 * command map: saved connections, opening and testing connections, the vault,
 * and the platform's file dialogs, clipboard and link opener.
 */
import type { AppError } from "./errors";

/** What a server says about itself when a connection is tested or opened. */
export interface ServerInfo {
  version: string;
  topology: "Sharded" | "ReplicaSet" | "Standalone" | string;
  hosts: string[];
  setName: string | null;
}

export interface ConnectResult {
  connId: string;
  name: string;
  server: ServerInfo;
}

/** A saved connection as listed; its URI never holds a password. */
export interface SavedConnection {
  id: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  lastUsed: number | null;
}

export interface SavedUri {
  uri: string;
  /** The URI names a user and the unlocked vault holds a secret for it. */
  hasPassword: boolean;
}

export interface SaveConnectionInput {
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  id?: string;
  keepPassword?: boolean;
}

export type VaultState = "missing" | "locked" | "unlocked";

export interface VaultStatus {
  status: VaultState;
  authorized: boolean;
  migrated: number;
}

export interface RestoreResult {
  connections: number;
  vault: VaultStatus;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

/** State of the MCP endpoint, as its status event carries it. */
export interface McpStatus {
  enabled: boolean;
  port: number;
  token: string;
  running: boolean;
  error: AppError | null;
}

type NoArgs = Record<string, never>;

declare module "./commands" {
  interface CommandMap {
    list_saved_connections: { args: NoArgs; result: SavedConnection[] };
    save_connection: { args: { input: SaveConnectionInput }; result: SavedConnection };
    delete_saved_connection: { args: { id: string }; result: unknown };
    get_saved_connection_uri: { args: { id: string }; result: SavedUri };
    test_connection: { args: { uri: string; savedId?: string }; result: ServerInfo };
    connect: { args: { uri: string; name?: string; savedId?: string }; result: ConnectResult };
    connect_saved: { args: { id: string }; result: ConnectResult };
    disconnect: { args: { connId: string }; result: unknown };
    vault_status: { args: NoArgs; result: VaultStatus };
    vault_create: { args: { password: string; remember: boolean }; result: VaultStatus };
    vault_unlock: { args: { password: string; remember: boolean }; result: VaultStatus };
    vault_lock: { args: NoArgs; result: VaultStatus };
    vault_authorize: { args: { password: string }; result: VaultStatus };
    vault_change_password: { args: { current: string; new: string }; result: VaultStatus };
    vault_reveal_connection: { args: { id: string }; result: string | null };
    vault_backup: { args: { password: string; path: string }; result: number };
    vault_restore: { args: { password: string; path: string; remember: boolean }; result: RestoreResult };
    "plugin:dialog|open": { args: { options: Readonly<FileDialogOptions> }; result: string | string[] | null };
    "plugin:dialog|save": { args: { options: Readonly<FileDialogOptions> }; result: string | null };
    "plugin:clipboard-manager|write_text": { args: { label?: string; text: string }; result: null };
    "plugin:clipboard-manager|read_text": { args: NoArgs; result: string };
    "plugin:opener|open_url": { args: { url: string }; result: null };
  }
}
