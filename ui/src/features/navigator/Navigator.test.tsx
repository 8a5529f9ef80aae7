import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { CollectionInfo } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { Navigator } from "./Navigator";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const server = { version: "7.0.4", topology: "Standalone", hosts: ["h:1"], setName: null };
const coll = (name: string, kind: CollectionInfo["kind"] = "collection"): CollectionInfo => ({
  name,
  kind,
  readOnly: false,
  options: {},
});

function setUp() {
  const fake = installFakeBridge();
  fake.on("list_databases", () => [
    { name: "shop", sizeOnDisk: 8192, empty: false },
    { name: "logs", sizeOnDisk: 0, empty: true },
  ]);
  fake.on("list_collections", ({ db }) =>
    db === "shop" ? [coll("orders"), coll("recent", "view")] : [coll("events")],
  );
  useAppStore.getState().addConnection({ connId: "c1", name: "Local", server });
  render(<Navigator />);
  return { fake, user: userEvent.setup() };
}

describe("navigator", () => {
  it("lists databases with their sizes, the empty one without", async () => {
    setUp();
    const shop = await screen.findByTestId("db-shop", undefined, { timeout: 3000 });
    expect(shop).toHaveTextContent("8.0 KB");
    expect(screen.getByTestId("db-logs").querySelector(".nav-size")).toBeNull();
  });

  it("looks into databases for a collection filter and hides those without a match", async () => {
    const { fake, user } = setUp();
    await screen.findByTestId("db-shop", undefined, { timeout: 3000 });
    await user.type(screen.getByRole("textbox", { name: "Filter databases and collections" }), "ORD");
    await waitFor(() => expect(screen.queryByTestId("db-logs")).toBeNull());
    expect(screen.getByTestId("coll-shop.orders")).toBeInTheDocument();
    expect(screen.queryByTestId("coll-shop.recent")).toBeNull();
    expect(
      fake
        .callsOf("list_collections")
        .map((c) => c.db)
        .sort(),
    ).toEqual(["logs", "shop"]);
  });

  it("offers no rename for a view and opens a collection tab on a click", async () => {
    const { user } = setUp();
    await user.click(await screen.findByRole("button", { name: "shop" }, { timeout: 3000 }));
    const view = await screen.findByTestId("coll-shop.recent", undefined, { timeout: 3000 });
    expect(within(view).queryByRole("button", { name: "Rename" })).toBeNull();
    expect(view).toHaveAttribute("title", "view");
    await user.click(screen.getByTestId("coll-shop.orders"));
    const tabs = useAppStore.getState().tabs;
    expect(tabs.map((t) => [t.kind, t.db, t.coll])).toEqual([
      ["database", "shop", undefined],
      ["collection", "shop", "orders"],
    ]);
  });

  it("lets go of a connection even when the back end fails to disconnect", async () => {
    const { fake, user } = setUp();
    fake.on("disconnect", () => {
      throw { code: "conn.notConnected", params: {}, detail: null };
    });
    await screen.findByTestId("db-shop", undefined, { timeout: 3000 });
    await user.click(screen.getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(useAppStore.getState().connections).toEqual([]));
    expect(useAppStore.getState().showConnect).toBe(true);
  });

  it("creates a collection with its options; Enter does nothing while Create is disabled", async () => {
    const { fake, user } = setUp();
    fake.on("create_collection", () => null);
    await screen.findByTestId("db-shop", undefined, { timeout: 3000 });
    await user.click(screen.getByRole("button", { name: "Create database" }));
    const dialog = screen.getByTestId("create-dialog");
    const collName = within(dialog).getByRole("textbox", { name: "Collection name" });
    await user.type(collName, "fresh{Enter}");
    expect(fake.callsOf("create_collection")).toEqual([]);
    await user.type(within(dialog).getByRole("textbox", { name: "Database name" }), "newdb");
    await user.click(within(dialog).getByRole("checkbox", { name: "Capped collection" }));
    await user.clear(within(dialog).getByRole("textbox", { name: "Maximum size (bytes)" }));
    await user.type(collName, "{Enter}");
    await waitFor(() =>
      expect(fake.callsOf("create_collection")).toEqual([
        { connId: "c1", db: "newdb", coll: "fresh", options: "{ capped: true, size: 1048576 }" },
      ]),
    );
    expect(useAppStore.getState().tabs.at(-1)).toMatchObject({ kind: "collection", db: "newdb", coll: "fresh" });
  });

  it("reaches databases and collections with the keyboard, menus included", async () => {
    const { user } = setUp();
    const shopRow = (await screen.findByTestId("db-shop", undefined, { timeout: 3000 })).querySelector(".nav-row")!;
    (shopRow as HTMLElement).focus();
    await user.keyboard("{Enter}");
    const orders = await screen.findByTestId("coll-shop.orders", undefined, { timeout: 3000 });
    orders.focus();
    await user.keyboard("{Enter}");
    expect(useAppStore.getState().tabs.at(-1)).toMatchObject({ kind: "collection", coll: "orders" });
    await user.keyboard("{Shift>}{F10}{/Shift}");
    const menu = screen.getByRole("menu");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual([
      "Open",
      "Dump collection…",
      "Restore dump into this collection…",
      "Export…",
      "Import…",
      "Open shell here",
      "Rename",
      "Delete collection",
    ]);
    // Escape gives the focus back to the row, and the keyboard goes on from there.
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(orders);
    await user.keyboard("{Shift>}{F10}{/Shift}");
    expect(screen.getByRole("menu")).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(orders);
    // So does the database row's menu, opened with the context-menu key.
    (shopRow as HTMLElement).focus();
    await user.keyboard("{ContextMenu}");
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]?.textContent).toBe("Open database view");
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(shopRow);
    await user.keyboard("{Enter}");
    expect(screen.queryByTestId("coll-shop.orders")).toBeNull();
  });
});
