import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { VaultState } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { useVaultStore } from "./store";
import { VaultButton } from "./VaultButton";

function showButton(status: VaultState) {
  const fake = installFakeBridge();
  fake.on("vault_status", () => ({ status, authorized: false, migrated: 0 }));
  render(<VaultButton />);
  return { fake, user: userEvent.setup() };
}

describe("vault button", () => {
  it.each([
    ["missing", "No vault", ["Create vault…", "Restore backup…"]],
    ["locked", "Vault locked", ["Unlock…"]],
    [
      "unlocked",
      "Vault unlocked",
      ["Lock and forget on this computer", "Change password…", "Backup…", "Restore backup…"],
    ],
  ] as const)("offers what a %s vault allows, from the keyboard", async (status, title, items) => {
    const { user } = showButton(status);
    const button = await screen.findByRole("button", { name: title });
    button.focus();
    await user.keyboard("{Enter}");
    const menu = screen.getAllByRole("menuitem");
    expect(menu.map((item) => item.textContent)).toEqual(items);
    expect(menu[0]).toHaveFocus();
    await user.keyboard("{ArrowUp}");
    expect(menu.at(-1)).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("opens the prompt of the chosen item", async () => {
    const { user } = showButton("locked");
    await user.click(await screen.findByRole("button", { name: "Vault locked" }));
    await user.click(screen.getByRole("menuitem", { name: "Unlock…" }));
    expect(useVaultStore.getState().request?.mode).toBe("unlock");
  });

  it("locks without a prompt and says so", async () => {
    const { fake, user } = showButton("unlocked");
    fake.on("vault_lock", () => ({ status: "locked", authorized: false, migrated: 0 }));
    const button = await screen.findByRole("button", { name: "Vault unlocked" });
    button.focus();
    await user.keyboard("{Enter}{Enter}");
    expect(await screen.findByRole("button", { name: "Vault locked" })).toHaveFocus();
    expect(fake.callsOf("vault_lock")).toEqual([{}]);
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["Vault locked"]);
  });

  it("stays hidden while the status is unknown", async () => {
    const fake = installFakeBridge();
    fake.on("vault_status", () => {
      throw new Error("no back end");
    });
    render(<VaultButton />);
    await waitFor(() => expect(fake.callsOf("vault_status")).toHaveLength(1));
    expect(screen.queryByRole("button")).toBeNull();
  });
});
