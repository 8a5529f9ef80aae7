/**
 * The vault as the interface knows it: its last status, and the one open
 * prompt. `ask` opens the prompt in a mode and resolves true once the user has
 * finished the action, false when the prompt was cancelled or replaced.
 * `perform` runs a mode's back-end call for the prompt; `lock` is the menu's
 * one action without a prompt.
 */
import { create } from "zustand";

import type { VaultState, VaultStatus } from "../../api";
import { failureText, translator } from "../../i18n";
import { appStore, type ToastKind } from "../../state/app";
import { createVaultApi, type VaultApi } from "./api";
import { vaultMessages } from "./messages";

export type VaultMode = "create" | "unlock" | "authorize" | "change" | "backup" | "restore";

export interface VaultRequest {
  mode: VaultMode;
  complete: (done: boolean) => void;
}

/** What the prompt hands over when the user submits it. */
export interface VaultInput {
  /** The password, or the new password when changing it. */
  password: string;
  /** The current password, when changing it. */
  current: string;
  remember: boolean;
}

export interface VaultStore {
  status: VaultState | null;
  request: VaultRequest | null;
  setInfo(info: VaultStatus): void;
  refresh(): Promise<void>;
  ask(mode: VaultMode): Promise<boolean>;
  finish(done: boolean): void;
  /**
   * Runs the back-end call of `mode`; resolves true when it is done, false
   * when the user dismissed the file dialog. A failure rejects.
   */
  perform(mode: VaultMode, input: VaultInput): Promise<boolean>;
  /** Locks the vault and forgets its key on this computer; a failure shows as a toast. */
  lock(): Promise<void>;
}

export interface VaultStoreDeps {
  api: VaultApi;
  notify: (kind: ToastKind, message: string) => void;
}

export function createVaultStore({ api, notify }: VaultStoreDeps) {
  const t = () => translator(vaultMessages);
  return create<VaultStore>()((set, get) => {
    /** Keeps the status, and tells about passwords moved from the system's credential store. */
    const noteStatus = (info: VaultStatus) => {
      get().setInfo(info);
      if (info.migrated > 0) notify("success", t()("vault.migrated", { n: info.migrated }));
    };

    return {
      status: null,
      request: null,

      setInfo: (info) => set({ status: info.status }),

      refresh: async () => {
        try {
          get().setInfo(await api.status());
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

      perform: async (mode, { password, current, remember }) => {
        switch (mode) {
          case "create":
            noteStatus(await api.create(password, remember));
            return true;
          case "unlock":
            noteStatus(await api.unlock(password, remember));
            return true;
          case "authorize":
            get().setInfo(await api.authorize(password));
            return true;
          case "change":
            get().setInfo(await api.changePassword(current, password));
            notify("success", t()("vault.changed"));
            return true;
          case "backup": {
            const path = await api.chooseBackupTarget(t()("vault.filterName"));
            if (path === null) return false;
            const n = await api.backup(password, path);
            notify("success", t()("vault.backupDone", { n }));
            return true;
          }
          case "restore": {
            const path = await api.chooseBackupSource(t()("vault.filterName"));
            if (path === null) return false;
            const result = await api.restore(password, path, remember);
            noteStatus(result.vault);
            notify("success", t()("vault.restoreDone", { n: result.connections }));
            return true;
          }
        }
      },

      lock: async () => {
        try {
          get().setInfo(await api.lock());
          notify("info", t()("vault.locked"));
        } catch (error) {
          notify("error", failureText(error));
          // The vault may be locked although forgetting its key failed: show what holds now.
          await get().refresh();
        }
      },
    };
  });
}

/** The page's vault store. */
export const useVaultStore = createVaultStore({
  api: createVaultApi(),
  notify: (kind, message) => appStore.toast(kind, message),
});
