/** Records of the credential vault. */

export type VaultState = "missing" | "locked" | "unlocked";

export interface VaultStatus {
  status: VaultState;
  /** A reveal of a saved password is allowed for a short while after the vault password was entered again. */
  authorized: boolean;
  /** Passwords moved from the system's credential store by this call. */
  migrated: number;
}

export interface RestoreResult {
  /** Saved connections taken from the backup. */
  connections: number;
  vault: VaultStatus;
}
