import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../api/fakeBridge";
import { useAppStore } from "../state/app";
import { App } from "./App";

const server = { version: "7.0.4", topology: "Standalone", hosts: ["db.local:27017"], setName: null };

/** The whole page over a fake back end, with one connection open and its navigator shown. */
async function pageWithConnection() {
  const fake = installFakeBridge();
  fake.on("list_saved_connections", () => []);
  fake.on("vault_status", () => ({ status: "missing", authorized: false, migrated: 0 }));
  fake.on("plugin:app|version", () => "0.2.2");
  fake.on("disconnect", () => null);
  fake.on("list_databases", () => []);
  render(<App onShown={() => undefined} />);
  act(() => useAppStore.getState().addConnection({ connId: "c1", name: "Local", server }));
  // The navigator is loaded with the first connection: its chunk is
  // imported then, which takes long when every worker runs at once.
  await screen.findByRole("navigation", { name: "1 active connection" }, { timeout: 15_000 });
  return { fake, user: userEvent.setup() };
}

describe("frame", () => {
  it("after connecting offers the way back to the connect screen, and back again", async () => {
    const { user } = await pageWithConnection();
    expect(screen.queryByTestId("connect-screen")).toBeNull();
    const panel = screen.getByRole("navigation", { name: "1 active connection" });
    expect(panel).toHaveTextContent("LocalStandalone · v7.0.4");

    await user.click(within(panel).getByRole("button", { name: "Connect" }));
    expect(screen.getByTestId("connect-screen")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.queryByTestId("connect-screen")).toBeNull();
  });

  it("disconnects, and shows the connect screen when no connection is left", async () => {
    const { fake, user } = await pageWithConnection();
    await user.click(within(screen.getByTestId("conn-Local")).getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(useAppStore.getState().connections).toEqual([]));
    expect(fake.callsOf("disconnect")).toEqual([{ connId: "c1" }]);
    expect(screen.getByTestId("connect-screen")).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).toBeNull();
  });

  it("removes the connection even when the back end fails to disconnect it", async () => {
    const { fake, user } = await pageWithConnection();
    fake.on("disconnect", () => {
      throw { code: "conn.notConnected", params: {}, detail: null };
    });
    await user.click(within(screen.getByTestId("conn-Local")).getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(useAppStore.getState().connections).toEqual([]));
  });

  it("opens the about box outside the status bar and gives the focus back to its button", async () => {
    const { user } = await pageWithConnection();
    const about = screen.getByRole("button", { name: "About" });
    await user.click(about);
    const box = screen.getByRole("dialog", { name: "About Mossgate" });
    expect(box.closest("footer")).toBeNull();
    expect(await within(box).findByText("Version 0.2.2")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(about).toHaveFocus();
  });
});
