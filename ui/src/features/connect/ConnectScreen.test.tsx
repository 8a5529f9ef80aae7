import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { ConnectResult, SavedConnection } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { setLanguage } from "../../i18n";
import { useAppStore } from "../../state/app";
import { VaultPrompt } from "../vault";
import { ConnectScreen } from "./ConnectScreen";
import { savedRecord } from "./testRecords";

const server = { version: "7.0.4", topology: "Standalone", hosts: ["db.local:27017"], setName: null };
const opened: ConnectResult = { connId: "c1", name: "db.local:27017", server };
const prod = savedRecord({
  id: "p1",
  name: "Production",
  uri: "mongodb://admin@prod.example:27017/",
  color: "#4cc3ff",
  favorite: true,
  lastUsed: 1,
});
const local: SavedConnection = {
  ...prod,
  id: "l1",
  name: "Local",
  uri: "mongodb://127.0.0.1:27017",
  color: null,
  favorite: false,
};
const missing = { code: "vault.missing", params: {}, detail: null };

/** The screen with the page's overlays, over a back end that lists `saved`. */
function showScreen(saved: SavedConnection[] = []): { fake: FakeBridge; user: ReturnType<typeof userEvent.setup> } {
  const fake = installFakeBridge();
  fake.on("list_saved_connections", () => saved);
  render(
    <>
      <ConnectScreen />
      <VaultPrompt />
      <ConfirmDialog />
    </>,
  );
  return { fake, user: userEvent.setup() };
}

async function typeUri(user: ReturnType<typeof userEvent.setup>, uri: string) {
  const box = screen.getByRole("textbox", { name: /^URI/ });
  await user.clear(box);
  await user.type(box, uri);
}

describe("connect screen", () => {
  it("lists the saved connections as the back end orders them, passwords masked", async () => {
    showScreen([prod, { ...local, uri: "mongodb://u:secret@127.0.0.1" }]);
    const list = await screen.findByRole("complementary", { name: "Saved connections" });
    const rows = await within(list).findAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining("Production"),
      expect.stringContaining("mongodb://u:****@127.0.0.1"),
    ]);
    expect(within(list).getByRole("button", { name: "Remove from favorites" })).toHaveAttribute("aria-pressed", "true");
  });

  it("says so when nothing is saved", async () => {
    showScreen([]);
    expect(await screen.findByText("No saved connections yet.")).toBeInTheDocument();
  });

  it.each([
    ["with a name", "Staging", { uri: "mongodb://db.local:27017", name: "Staging" }],
    ["without a name, leaving it out", "", { uri: "mongodb://db.local:27017" }],
  ])("connects a new form %s, saving nothing", async (_, name, args) => {
    const { fake, user } = showScreen();
    fake.on("connect", () => opened);
    await typeUri(user, "mongodb://db.local:27017");
    if (name !== "") await user.type(screen.getByRole("textbox", { name: "Name" }), name);
    await user.click(screen.getByRole("button", { name: "Connect" }));

    await waitFor(() => expect(useAppStore.getState().connections).toHaveLength(1));
    expect(fake.callsOf("connect")).toEqual([args]);
    expect(fake.callsOf("save_connection")).toEqual([]);
    expect(useAppStore.getState().showConnect).toBe(false);
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual([
      "Connected to db.local:27017 (MongoDB 7.0.4)",
    ]);
  });

  it("creates the vault when a connect needs one, then connects", async () => {
    const { fake, user } = showScreen();
    let calls = 0;
    fake.on("connect", () => {
      if (calls++ === 0) throw missing;
      return opened;
    });
    fake.on("vault_create", () => ({ status: "unlocked", authorized: false, migrated: 0 }));
    await user.click(screen.getByRole("button", { name: "Connect" }));

    const dialog = await screen.findByRole("dialog", { name: "Create vault" });
    await user.type(within(dialog).getByLabelText("Vault password"), "12345678");
    await user.type(within(dialog).getByLabelText("Confirm password"), "12345678");
    await user.click(within(dialog).getByRole("button", { name: "Create vault" }));

    await waitFor(() => expect(useAppStore.getState().connections).toHaveLength(1));
    expect(fake.callsOf("vault_create")).toEqual([{ password: "12345678", remember: true }]);
    expect(fake.callsOf("connect")).toHaveLength(2);
  });

  it("shows the vault's error in the form when the prompt is cancelled", async () => {
    const { fake, user } = showScreen();
    fake.on("connect", () => {
      throw missing;
    });
    await user.click(screen.getByRole("button", { name: "Connect" }));
    const dialog = await screen.findByRole("dialog", { name: "Create vault" });
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));

    expect(await screen.findByText("There is no vault yet. Create one to store passwords.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Connect" })).toBeEnabled();
    expect(useAppStore.getState().connections).toEqual([]);
  });

  it("spins only the running action's button", async () => {
    const { fake, user } = showScreen();
    let answer: (info: typeof server) => void = () => undefined;
    fake.on("test_connection", () => new Promise((resolve) => (answer = resolve)));
    await user.click(screen.getByRole("button", { name: "Test" }));

    expect(screen.getByRole("button", { name: "Test" })).toHaveAttribute("aria-busy", "true");
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Connect" })).toBeEnabled();
    answer(server);
    await waitFor(() => expect(screen.getByRole("button", { name: "Test" })).toBeEnabled());
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["Connection OK — MongoDB 7.0.4 (Standalone)"]);
  });

  it("opens a saved connection for editing, with the keep hint while the vault holds its password", async () => {
    const { fake, user } = showScreen([prod]);
    fake.on("get_saved_connection_uri", () => ({ uri: prod.uri, hasPassword: true }));
    await user.click(await screen.findByRole("button", { name: /Production/ }));

    expect(await screen.findByRole("heading", { name: "Edit connection" })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: /^URI/ })).toHaveValue(prod.uri);
    expect(screen.getByRole("button", { name: "Show password" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save and connect" })).toBeInTheDocument();
    expect(fake.callsOf("get_saved_connection_uri")).toEqual([{ id: "p1" }]);
  });

  it("connects a saved connection from its row, with its colour and id", async () => {
    const { fake, user } = showScreen([prod]);
    fake.on("connect_saved", () => ({ ...opened, name: "Production" }));
    const row = (await screen.findAllByRole("listitem"))[0]!;
    await user.click(within(row).getByRole("button", { name: "Connect" }));

    await waitFor(() => expect(useAppStore.getState().connections).toHaveLength(1));
    expect(useAppStore.getState().connections[0]).toMatchObject({ connId: "c1", color: "#4cc3ff", savedId: "p1" });
    expect(fake.callsOf("connect_saved")).toEqual([{ id: "p1" }]);
  });

  it.each([
    ["the form's Test", "test_connection", () => screen.getByRole("button", { name: "Test" })],
    [
      "a saved row's Connect",
      "connect_saved",
      () => within(screen.getAllByRole("listitem")[0]!).getByRole("button", { name: "Connect" }),
    ],
  ] as const)("draws a failure of %s in the form in the language chosen after it", async (_, command, button) => {
    const { fake, user } = showScreen([prod]);
    fake.on(command, () => {
      throw { code: "mongo.unauthorized", params: {}, detail: null };
    });
    await screen.findAllByRole("listitem");
    await user.click(button());
    expect(await screen.findByText("Not authorized to perform this operation")).toBeInTheDocument();
    try {
      act(() => setLanguage("pt"));
      expect(screen.getByText("Sem permissão para executar esta operação")).toBeInTheDocument();
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("removes a saved connection with the keyboard alone, after confirmation", async () => {
    const { fake, user } = showScreen([prod, local]);
    fake.on("delete_saved_connection", () => null);
    const rows = await screen.findAllByRole("listitem");
    const remove = within(rows[1]!).getByRole("button", { name: "Remove" });
    // Walk the page with Tab until the second row's remove button has the focus.
    for (let i = 0; i < 30 && document.activeElement !== remove; i++) await user.tab();
    expect(remove).toHaveFocus();
    await user.keyboard("{Enter}");

    const dialog = await screen.findByRole("dialog", { name: "Remove connection" });
    expect(dialog).toHaveTextContent('Remove the saved connection "Local"?');
    fake.on("list_saved_connections", () => [prod]);
    await user.click(within(dialog).getByRole("button", { name: "Remove" }));

    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(1));
    expect(fake.callsOf("delete_saved_connection")).toEqual([{ id: "l1" }]);
  });
});
