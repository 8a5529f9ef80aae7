/**
 * Runs a back-end call that may need the vault. When it fails because the
 * vault is locked or missing, the user is asked to unlock or create it and the
 * call runs once more; a second vault failure is returned as it is.
 */
import { isAppError } from "../../api";
import { useVaultStore, type VaultMode } from "./store";

function vaultModeFor(error: unknown): VaultMode | null {
  if (!isAppError(error)) return null;
  if (error.code === "vault.missing") return "create";
  if (error.code === "vault.locked") return "unlock";
  return null;
}

export async function withVaultPrompt<T>(
  call: () => Promise<T>,
  ask: (mode: VaultMode) => Promise<boolean> = (mode) => useVaultStore.getState().ask(mode),
): Promise<T> {
  try {
    return await call();
  } catch (error) {
    const mode = vaultModeFor(error);
    if (mode === null) throw error;
    if (!(await ask(mode))) throw error;
    return call();
  }
}
