// The commands whose rows name their argument record and reply type: generated from surface.json by scripts/generate-api-types.js.
// Do not edit; change the back end and run scripts/update-surface.

import type {
  NoArgs,
  RestoreResult,
  VaultBackupArgs,
  VaultChangePasswordArgs,
  VaultOpenArgs,
  VaultPasswordArgs,
  VaultRestoreArgs,
  VaultRevealArgs,
  VaultStatus,
} from "./records";

/** The arguments and result of each such command. */
export interface GeneratedCommandMap {
  vault_authorize: { args: VaultPasswordArgs; result: VaultStatus };
  vault_backup: { args: VaultBackupArgs; result: number };
  vault_change_password: { args: VaultChangePasswordArgs; result: VaultStatus };
  vault_create: { args: VaultOpenArgs; result: VaultStatus };
  vault_lock: { args: NoArgs; result: VaultStatus };
  vault_restore: { args: VaultRestoreArgs; result: RestoreResult };
  vault_reveal_connection: { args: VaultRevealArgs; result: string | null };
  vault_status: { args: NoArgs; result: VaultStatus };
  vault_unlock: { args: VaultOpenArgs; result: VaultStatus };
}

/** Their argument names as data, in the rows' order. */
export const generatedCommandArgs = {
  vault_authorize: ["password"],
  vault_backup: ["password", "path"],
  vault_change_password: ["current", "new"],
  vault_create: ["password", "remember"],
  vault_lock: [],
  vault_restore: ["password", "path", "remember"],
  vault_reveal_connection: ["id"],
  vault_status: [],
  vault_unlock: ["password", "remember"],
} as const;
