// The records the command rows name: generated from surface.json by scripts/generate-api-types.js.
// Do not edit; change the back end and run scripts/update-surface.

export type NoArgs = { [key: string]: never };

export interface RestoreResult {
  connections: number;
  vault: VaultStatus;
}

export interface VaultBackupArgs {
  password: string;
  path: string;
}

export interface VaultChangePasswordArgs {
  current: string;
  new: string;
}

export interface VaultOpenArgs {
  password: string;
  remember: boolean;
}

export interface VaultPasswordArgs {
  password: string;
}

export interface VaultRestoreArgs {
  password: string;
  path: string;
  remember: boolean;
}

export interface VaultRevealArgs {
  id: string;
}

export interface VaultStatus {
  status: "missing" | "locked" | "unlocked";
  authorized: boolean;
  migrated: number;
}
