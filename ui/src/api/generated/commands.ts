// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The commands whose rows name their argument record and reply type.

import type {
  ClipboardWriteArgs,
  DialogArgs,
  ListenArgs,
  NoArgs,
  OpenUrlArgs,
  RestoreResult,
  UnlistenArgs,
  UpdateStatus,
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
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:clipboard-manager|read_text": { args: NoArgs; result: string };
  "plugin:clipboard-manager|write_text": { args: ClipboardWriteArgs; result: null };
  "plugin:dialog|open": { args: DialogArgs; result: string | string[] | null };
  "plugin:dialog|save": { args: DialogArgs; result: string | null };
  "plugin:event|listen": { args: ListenArgs; result: number };
  "plugin:event|unlisten": { args: UnlistenArgs; result: null };
  "plugin:opener|open_url": { args: OpenUrlArgs; result: null };
  "update_check": { args: NoArgs; result: UpdateStatus };
  "vault_authorize": { args: VaultPasswordArgs; result: VaultStatus };
  "vault_backup": { args: VaultBackupArgs; result: number };
  "vault_change_password": { args: VaultChangePasswordArgs; result: VaultStatus };
  "vault_create": { args: VaultOpenArgs; result: VaultStatus };
  "vault_lock": { args: NoArgs; result: VaultStatus };
  "vault_restore": { args: VaultRestoreArgs; result: RestoreResult };
  "vault_reveal_connection": { args: VaultRevealArgs; result: string | null };
  "vault_status": { args: NoArgs; result: VaultStatus };
  "vault_unlock": { args: VaultOpenArgs; result: VaultStatus };
}

/** Their argument names as data, in the rows' order. */
export const generatedCommandArgs = {
  "plugin:app|version": [],
  "plugin:clipboard-manager|read_text": [],
  "plugin:clipboard-manager|write_text": ["label", "text"],
  "plugin:dialog|open": ["options"],
  "plugin:dialog|save": ["options"],
  "plugin:event|listen": ["event", "target", "handler"],
  "plugin:event|unlisten": ["event", "eventId"],
  "plugin:opener|open_url": ["url"],
  "update_check": [],
  "vault_authorize": ["password"],
  "vault_backup": ["password", "path"],
  "vault_change_password": ["current", "new"],
  "vault_create": ["password", "remember"],
  "vault_lock": [],
  "vault_restore": ["password", "path", "remember"],
  "vault_reveal_connection": ["id"],
  "vault_status": [],
  "vault_unlock": ["password", "remember"],
} as const;
