/**
 * The vault's back-end calls and the backup file dialogs. Everything the
 * vault screens ask of the back end goes through here, so their store can be
 * built over a stand-in in tests.
 */
import { type Invoke, invoke as bridgeInvoke, type RestoreResult, type VaultStatus } from "../../api";
import { openFileDialog, saveFileDialog } from "../../lib/desktopShell";

const BACKUP_NAME = "mossgate.mgvault";
const BACKUP_EXTENSION = "mgvault";

export interface VaultApi {
  status(): Promise<VaultStatus>;
  create(password: string, remember: boolean): Promise<VaultStatus>;
  unlock(password: string, remember: boolean): Promise<VaultStatus>;
  lock(): Promise<VaultStatus>;
  authorize(password: string): Promise<VaultStatus>;
  changePassword(current: string, next: string): Promise<VaultStatus>;
  /** Answers the number of saved connections written into the backup. */
  backup(password: string, path: string): Promise<number>;
  restore(password: string, path: string, remember: boolean): Promise<RestoreResult>;
  /** The stored password of a saved connection (percent-encoded), or null. */
  revealConnection(id: string): Promise<string | null>;
  /** The path to write a backup to, or null when the user cancels. */
  chooseBackupTarget(filterName: string): Promise<string | null>;
  /** The backup file to restore, or null when the user cancels. */
  chooseBackupSource(filterName: string): Promise<string | null>;
}

export function createVaultApi(invoke: Invoke = bridgeInvoke): VaultApi {
  const filters = (name: string) => [{ name, extensions: [BACKUP_EXTENSION] }];
  return {
    status: () => invoke("vault_status"),
    create: (password, remember) => invoke("vault_create", { password, remember }),
    unlock: (password, remember) => invoke("vault_unlock", { password, remember }),
    lock: () => invoke("vault_lock"),
    authorize: (password) => invoke("vault_authorize", { password }),
    changePassword: (current, next) => invoke("vault_change_password", { current, new: next }),
    backup: (password, path) => invoke("vault_backup", { password, path }),
    restore: (password, path, remember) => invoke("vault_restore", { password, path, remember }),
    revealConnection: (id) => invoke("vault_reveal_connection", { id }),
    chooseBackupTarget: (filterName) => saveFileDialog({ defaultPath: BACKUP_NAME, filters: filters(filterName) }),
    chooseBackupSource: (filterName) => openFileDialog({ multiple: false, filters: filters(filterName) }),
  };
}
