/** What each mode of the vault dialog asks for, and the checks made before anything is sent. */
import type { VaultMode } from "./store";

export const MIN_VAULT_PASSWORD = 8;

export function modeFields(mode: VaultMode): { current: boolean; confirm: boolean } {
  return { current: mode === "change", confirm: mode === "create" || mode === "change" };
}

/** Creating, unlocking and restoring can keep the key in the system's credential store. */
export function usesRemember(mode: VaultMode): boolean {
  return mode === "create" || mode === "unlock" || mode === "restore";
}

/** A new password's problem, or null when it may be sent. Length counts characters, not code units. */
export function checkNewPassword(password: string, confirm: string): "tooShort" | "mismatch" | null {
  if ([...password].length < MIN_VAULT_PASSWORD) return "tooShort";
  if (password !== confirm) return "mismatch";
  return null;
}

export type VaultMenuAction = "create" | "restore" | "unlock" | "lock" | "change" | "backup";

/** The vault menu's entries for a status, in order; a separator follows "lock". */
export function vaultMenu(status: "missing" | "locked" | "unlocked"): VaultMenuAction[] {
  switch (status) {
    case "missing":
      return ["create", "restore"];
    case "locked":
      return ["unlock"];
    case "unlocked":
      return ["lock", "change", "backup", "restore"];
  }
}
