/** Records of open and saved connections. */

/** What a server says about itself when a connection is tested or opened. */
export interface ServerInfo {
  version: string;
  topology: "Sharded" | "ReplicaSet" | "Standalone" | (string & {});
  hosts: string[];
  setName: string | null;
}

export interface ConnectResult {
  connId: string;
  name: string;
  server: ServerInfo;
}

/** An open connection as the back end lists it. */
export interface ActiveConnection {
  connId: string;
  name: string;
}

/** A saved connection as listed; its URI never holds a password. */
export interface SavedConnection {
  id: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  /** Milliseconds since the UNIX epoch of the last connect, or null when never used. */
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
