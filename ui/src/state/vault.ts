/**
 * The vault as the interface knows it: its last status, and the one open
 * prompt. `ask` opens the prompt in a mode and resolves true once the user has
 * finished the action, false when the prompt was cancelled or replaced.
 */
import { create } from "zustand";
import { invoke } from "../api";
import type { VaultState, VaultStatus } from "../api/commands-frame";

export type VaultMode = "create" | "unlock" | "authorize" | "change" | "backup" | "restore";

export interface VaultRequest {
  mode: VaultMode;
  complete: (done: boolean) => void;
}

export interface VaultStore {
  status: VaultState | null;
  request: VaultRequest | null;
  setInfo(info: VaultStatus): void;
  refresh(): Promise<void>;
  ask(mode: VaultMode): Promise<boolean>;
  finish(done: boolean): void;
}

export const useVaultStore = create<VaultStore>()((set, get) => ({
  status: null,
  request: null,

  setInfo: (info) => set({ status: info.status }),

  refresh: async () => {
    try {
      get().setInfo(await invoke("vault_status"));
    } catch {
      // The status stays as it was; the next answer of a vault command sets it.
    }
  },

  ask: (mode) =>
    new Promise<boolean>((resolve) => {
      get().request?.complete(false);
      set({ request: { mode, complete: resolve } });
    }),

  finish: (done) => {
    const request = get().request;
    if (request === null) return;
    set({ request: null });
    request.complete(done);
  },
}));
