import { describe, expect, it, vi } from "vitest";

import type { VaultStatus } from "../../api";
import type { VaultApi } from "./api";
import { createVaultStore, type VaultInput } from "./store";

const status = (s: VaultStatus["status"], migrated = 0): VaultStatus => ({ status: s, authorized: false, migrated });
const input: VaultInput = { password: "pa55word", current: "old-pass", remember: true };

/** A vault store over a stand-in back end; `notify` records the toasts. */
function setUp(overrides: Partial<VaultApi> = {}) {
  const api: VaultApi = {
    status: vi.fn(async () => status("locked")),
    create: vi.fn(async () => status("unlocked")),
    unlock: vi.fn(async () => status("unlocked")),
    lock: vi.fn(async () => status("locked")),
    authorize: vi.fn(async () => ({ ...status("unlocked"), authorized: true })),
    changePassword: vi.fn(async () => status("unlocked")),
    backup: vi.fn(async () => 4),
    restore: vi.fn(async () => ({ connections: 2, vault: status("unlocked") })),
    revealConnection: vi.fn(async () => null),
    chooseBackupTarget: vi.fn(async () => "/tmp/b.mgvault"),
    chooseBackupSource: vi.fn(async () => "/tmp/b.mgvault"),
    ...overrides,
  };
  const notify = vi.fn();
  return { api, notify, store: createVaultStore({ api, notify }) };
}

describe("vault store", () => {
  it.each([
    ["create", "create", ["pa55word", true], [], "unlocked"],
    ["unlock", "unlock", ["pa55word", true], [], "unlocked"],
    ["authorize", "authorize", ["pa55word"], [], "unlocked"],
    ["change", "changePassword", ["old-pass", "pa55word"], ["Vault password changed"], "unlocked"],
    // A backup answers a count, not a status.
    ["backup", "backup", ["pa55word", "/tmp/b.mgvault"], ["Backup saved with 4 connections"], null],
    ["restore", "restore", ["pa55word", "/tmp/b.mgvault", true], ["2 connections restored"], "unlocked"],
  ] as const)("in %s mode calls %s and keeps what it says", async (mode, call, args, toasts, after) => {
    const { api, notify, store } = setUp();
    await expect(store.getState().perform(mode, input)).resolves.toBe(true);
    expect(api[call]).toHaveBeenCalledWith(...args);
    expect(store.getState().status).toBe(after);
    expect(notify.mock.calls.map(([, message]) => message)).toEqual(toasts);
  });

  it.each(["backup", "restore"] as const)("does nothing more when the %s file dialog is dismissed", async (mode) => {
    const { api, store } = setUp({
      chooseBackupTarget: vi.fn(async () => null),
      chooseBackupSource: vi.fn(async () => null),
    });
    await expect(store.getState().perform(mode, input)).resolves.toBe(false);
    expect(api.backup).not.toHaveBeenCalled();
    expect(api.restore).not.toHaveBeenCalled();
  });

  it("tells about passwords moved from the system's credential store", async () => {
    const { notify, store } = setUp({ unlock: vi.fn(async () => status("unlocked", 3)) });
    await store.getState().perform("unlock", input);
    expect(notify).toHaveBeenCalledWith("success", "3 passwords moved from the system keyring into the app vault");
  });

  it("locks, or shows the failure and reads the status again", async () => {
    const ok = setUp();
    await ok.store.getState().lock();
    expect(ok.store.getState().status).toBe("locked");
    expect(ok.notify).toHaveBeenCalledWith("info", "Vault locked");

    const failing = setUp({ lock: vi.fn(async () => Promise.reject({ code: "keyring", params: {}, detail: "gone" })) });
    await failing.store.getState().lock();
    expect(failing.notify).toHaveBeenCalledWith("error", expect.stringContaining("gone"));
    expect(failing.api.status).toHaveBeenCalled();
    expect(failing.store.getState().status).toBe("locked");
  });

  it("keeps the last status when the status cannot be read", async () => {
    const { store } = setUp({ status: vi.fn(async () => Promise.reject(new Error("down"))) });
    store.getState().setInfo(status("unlocked"));
    await store.getState().refresh();
    expect(store.getState().status).toBe("unlocked");
  });
});
