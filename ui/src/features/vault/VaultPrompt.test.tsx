import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { VaultStatus } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { setLanguage } from "../../i18n";
import { useAppStore } from "../../state/app";
import { useVaultStore, type VaultMode } from "./store";
import { FOCUS_DELAY_MS, VaultPrompt } from "./VaultPrompt";

const unlocked: VaultStatus = { status: "unlocked", authorized: false, migrated: 0 };
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);

/** Opens the prompt in `mode`; resolves what `ask` answers. */
function open(mode: VaultMode) {
  const fake = installFakeBridge();
  render(<VaultPrompt />);
  let answer!: Promise<boolean>;
  act(() => {
    answer = useVaultStore.getState().ask(mode);
  });
  return { fake, answer, user: userEvent.setup(), dialog: () => screen.getByRole("dialog") };
}

describe("vault prompt", () => {
  it.each([
    ["create", ["Vault password", "Confirm password"], true],
    ["unlock", ["Vault password"], true],
    ["authorize", ["Vault password"], false],
    ["change", ["Current password", "New password", "Confirm password"], false],
    ["backup", ["Vault password"], false],
    ["restore", ["Vault password"], true],
  ] as const)("in %s mode asks for %j", (mode, labels, remember) => {
    const { dialog } = open(mode);
    const fields = [...dialog().querySelectorAll("input[type=password]")].map(
      (input) => input.closest("label")?.textContent,
    );
    expect(fields).toEqual(labels);
    expect(within(dialog()).queryByRole("checkbox", { name: /Remember/ }) !== null).toBe(remember);
  });

  it.each([
    ["create", { password: "pa55word", remember: true }, "vault_create"],
    ["unlock", { password: "pa55word", remember: true }, "vault_unlock"],
    ["authorize", { password: "pa55word" }, "vault_authorize"],
  ] as const)("runs %s with what was typed and closes done", async (mode, args, command) => {
    const { fake, answer, user } = open(mode);
    fake.on(command, () => unlocked);
    for (const input of document.querySelectorAll("input[type=password]")) await user.type(input, "pa55word");
    await user.keyboard("{Enter}");
    await expect(answer).resolves.toBe(true);
    expect(fake.callsOf(command)).toEqual([args]);
    expect(useVaultStore.getState().status).toBe("unlocked");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["7 characters", "1234567", "1234567", "Use at least 8 characters", "Use pelo menos 8 caracteres"],
    ["a different confirmation", "12345678", "12345679", "Passwords do not match", "As senhas não coincidem"],
  ])("refuses a new password of %s and sends nothing", async (_, password, confirm, text, portuguese) => {
    const { fake, user, dialog } = open("create");
    await user.type(screen.getByLabelText("Vault password"), password);
    await user.type(screen.getByLabelText("Confirm password"), confirm);
    await user.click(within(dialog()).getByRole("button", { name: "Create vault" }));
    expect(within(dialog()).getByRole("alert")).toHaveTextContent(text);
    expect(fake.calls).toEqual([]);
    try {
      act(() => setLanguage("pt"));
      expect(within(dialog()).getByRole("alert")).toHaveTextContent(portuguese);
    } finally {
      act(() => setLanguage("en"));
    }
  });

  const focusSettled = () => new Promise((done) => setTimeout(done, FOCUS_DELAY_MS + 20));

  it("puts the focus in the first field a moment after opening", async () => {
    open("change");
    await act(focusSettled);
    expect(screen.getByLabelText("Current password")).toHaveFocus();
  });

  it("leaves the focus in a field the user went to before that moment", async () => {
    open("change");
    screen.getByLabelText("New password").focus();
    await act(focusSettled);
    expect(screen.getByLabelText("New password")).toHaveFocus();
  });

  it("keeps the action disabled until the passwords it needs are typed", async () => {
    const { user, dialog } = open("change");
    const action = within(dialog()).getByRole("button", { name: "Change password" });
    expect(action).toBeDisabled();
    await user.type(screen.getByLabelText("New password"), "new-password");
    expect(action).toBeDisabled();
    await user.type(screen.getByLabelText("Current password"), "old-password");
    expect(action).toBeEnabled();
  });

  it("stays open with the password typed when the backup's save dialog is dismissed", async () => {
    const { fake, user, dialog } = open("backup");
    fake.on("plugin:dialog|save", () => null);
    await user.type(screen.getByLabelText("Vault password"), "pa55word");
    await user.click(within(dialog()).getByRole("button", { name: "Choose file and save" }));

    await waitFor(() => expect(within(dialog()).getByRole("button", { name: "Choose file and save" })).toBeEnabled());
    expect(screen.getByLabelText("Vault password")).toHaveValue("pa55word");
    expect(fake.callsOf("plugin:dialog|save")).toEqual([
      { options: { defaultPath: "mossgate.mgvault", filters: [{ name: "Mossgate backup", extensions: ["mgvault"] }] } },
    ]);
    expect(fake.callsOf("vault_backup")).toEqual([]);
  });

  it("backs up to the chosen file and tells how many connections it holds", async () => {
    const { fake, answer, user } = open("backup");
    fake.on("plugin:dialog|save", () => "/tmp/all.mgvault");
    fake.on("vault_backup", () => 3);
    await user.type(screen.getByLabelText("Vault password"), "pa55word{Enter}");
    await expect(answer).resolves.toBe(true);
    expect(fake.callsOf("vault_backup")).toEqual([{ password: "pa55word", path: "/tmp/all.mgvault" }]);
    expect(toasts()).toEqual(["Backup saved with 3 connections"]);
  });

  it("restores, keeps the vault's status and tells about moved passwords", async () => {
    const { fake, answer, user } = open("restore");
    fake.on("plugin:dialog|open", () => "/tmp/all.mgvault");
    fake.on("vault_restore", () => ({ connections: 1, vault: { ...unlocked, migrated: 2 } }));
    await user.type(screen.getByLabelText("Vault password"), "pa55word{Enter}");
    await expect(answer).resolves.toBe(true);
    expect(fake.callsOf("vault_restore")).toEqual([{ password: "pa55word", path: "/tmp/all.mgvault", remember: true }]);
    expect(toasts()).toEqual(["2 passwords moved from the system keyring into the app vault", "1 connection restored"]);
  });

  it("shows a failure inside the prompt and leaves it open for another try", async () => {
    const { fake, user, dialog } = open("unlock");
    fake.on("vault_unlock", () => {
      throw { code: "vault.wrongPassword", params: {}, detail: null };
    });
    await user.type(screen.getByLabelText("Vault password"), "wrong-one{Enter}");
    expect(await within(dialog()).findByText("Wrong vault password")).toBeInTheDocument();
    expect(screen.getByLabelText("Vault password")).toHaveValue("wrong-one");
  });

  it("answers false on Escape", async () => {
    const { answer, user } = open("unlock");
    await user.keyboard("{Escape}");
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the remember box's last choice for the next opening, with empty fields", async () => {
    const { fake, user } = open("unlock");
    fake.on("vault_unlock", () => unlocked);
    await user.click(screen.getByRole("checkbox", { name: /Remember/ }));
    await user.type(screen.getByLabelText("Vault password"), "pa55word{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("vault_unlock")).toEqual([{ password: "pa55word", remember: false }]);

    act(() => void useVaultStore.getState().ask("create"));
    expect(screen.getByRole("checkbox", { name: /Remember/ })).not.toBeChecked();
    expect(screen.getByLabelText("Vault password")).toHaveValue("");
  });
});
