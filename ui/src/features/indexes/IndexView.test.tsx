import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { IndexInfo } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ToastStack } from "../../components/ToastStack";
import { setLanguage } from "../../i18n";
import { IndexView } from "./IndexView";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };

function index(name: string, extra: Partial<IndexInfo> = {}): IndexInfo {
  return {
    name,
    keys: { [name.split("_")[0]!]: { $numberInt: "1" } },
    unique: false,
    sparse: false,
    hidden: false,
    ttlSeconds: null,
    partialFilter: null,
    kind: "regular",
    size: 4096,
    ops: 12,
    since: { $date: "2026-01-02T03:04:05Z" },
    raw: { v: 2, name },
    ...extra,
  };
}

function show(fake: FakeBridge, readOnly = false) {
  const onChanged = vi.fn();
  render(
    <>
      <IndexView tabId="t1" ns={ns} readOnly={readOnly} onChanged={onChanged} />
      <ConfirmDialog />
      <ToastStack />
    </>,
  );
  return { fake, user: userEvent.setup(), onChanged };
}

describe("index view", () => {
  it("lists indexes with sizes, usage and properties; _id_ offers no action", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [
      index("_id_"),
      index("age_1", { unique: true, hidden: true, ttlSeconds: 3600, size: null, ops: null }),
    ]);
    show(fake);
    const rows = await screen.findAllByTestId("index-row");
    expect(rows[0]).toHaveTextContent("4.0 KB");
    expect(rows[0]).toHaveTextContent("12 ops");
    expect(within(rows[0]!).queryByRole("button", { name: "Delete" })).not.toBeInTheDocument();
    expect(rows[1]).toHaveTextContent("unique");
    expect(rows[1]).toHaveTextContent("hidden");
    expect(rows[1]).toHaveTextContent("TTL 3,600s");
    expect(within(rows[1]!).getAllByText("—")).toHaveLength(2);
    expect(within(rows[1]!).getByRole("button", { name: "Make visible" })).toBeInTheDocument();
  });

  it("shows neither create nor row actions when read-only", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [index("_id_"), index("age_1")]);
    show(fake, true);
    await screen.findAllByTestId("index-row");
    expect(screen.queryByRole("button", { name: "Create index" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Delete" })).not.toBeInTheDocument();
  });

  it("creates from field rows and options, and keeps the dialog open on failure", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [index("_id_")]);
    let fail = true;
    fake.on("create_index", () => {
      if (fail) throw { code: "server.error", message: "bad options" };
      return "a_1_b_-1";
    });
    const { user, onChanged } = show(fake);
    await user.click(await screen.findByRole("button", { name: "Create index" }));
    const dialog = screen.getByTestId("create-index");
    const create = within(dialog).getByRole("button", { name: "Create index" });
    expect(create).toBeDisabled();
    await user.type(within(dialog).getByRole("combobox", { name: "Fields 1" }), "a");
    await user.click(within(dialog).getByRole("button", { name: "Add field" }));
    await user.type(within(dialog).getByRole("combobox", { name: "Fields 2" }), "b");
    await user.selectOptions(within(dialog).getByRole("combobox", { name: "Fields 2 type" }), "-1");
    const ttl = within(dialog).getByRole("textbox", { name: /TTL/ });
    await user.type(ttl, "3600s");
    expect(ttl).toHaveValue("3600");
    await user.click(create);
    expect(await within(dialog).findByText(/bad options/)).toBeInTheDocument();
    expect(fake.callsOf("create_index")[0]).toEqual({
      ...ns,
      keys: '{ "a": 1, "b": -1 }',
      options: "{ expireAfterSeconds: 3600 }",
    });
    fail = false;
    await user.clear(ttl);
    await user.click(create);
    await waitFor(() => expect(screen.queryByTestId("create-index")).not.toBeInTheDocument());
    expect(fake.callsOf("create_index")[1]).toEqual({ ...ns, keys: '{ "a": 1, "b": -1 }' });
    expect(await screen.findByText("Index a_1_b_-1 created")).toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("list_indexes")).toHaveLength(2);
  });

  it("creates on Enter in a field, and says so when the same index was there already", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [index("_id_"), index("age_1")]);
    // The command answers the name alone; the view knows age_1 from its list.
    fake.on("create_index", ({ keys }) => (keys === '{ "age": 1 }' ? "age_1" : "n_1"));
    const { user, onChanged } = show(fake);
    for (const [field, said] of [
      ["n", "Index n_1 created"],
      ["age", "Index age_1 already exists: nothing was created"],
    ] as const) {
      await user.click(await screen.findByRole("button", { name: "Create index" }));
      const dialog = screen.getByTestId("create-index");
      // Enter with nothing typed creates nothing.
      await user.type(within(dialog).getByRole("combobox", { name: "Fields 1" }), "{Enter}");
      expect(screen.getByTestId("create-index")).toBeInTheDocument();
      await user.type(within(dialog).getByRole("combobox", { name: "Fields 1" }), `${field}{Enter}`);
      await waitFor(() => expect(screen.queryByTestId("create-index")).not.toBeInTheDocument());
      expect(await screen.findByText(said)).toBeInTheDocument();
    }
    expect(fake.callsOf("create_index")).toEqual([
      { ...ns, keys: '{ "n": 1 }' },
      { ...ns, keys: '{ "age": 1 }' },
    ]);
    expect(onChanged).toHaveBeenCalledTimes(2);
  });

  it("draws the create failure in the language chosen after it", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [index("_id_")]);
    fake.on("create_index", () => {
      throw { code: "mongo.unauthorized", params: {}, detail: null };
    });
    const { user } = show(fake);
    await user.click(await screen.findByRole("button", { name: "Create index" }));
    const dialog = screen.getByTestId("create-index");
    await user.type(within(dialog).getByRole("combobox", { name: "Fields 1" }), "a");
    await user.click(within(dialog).getByRole("button", { name: "Create index" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Not authorized to perform this operation");
    try {
      act(() => setLanguage("pt"));
      expect(within(dialog).getByRole("alert")).toHaveTextContent("Sem permissão para executar esta operação");
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("drops only after the exact name is typed, and hides without asking", async () => {
    const fake = installFakeBridge();
    fake.on("list_indexes", () => [index("_id_"), index("age_1")]);
    fake.on("drop_index", () => null);
    fake.on("set_index_hidden", () => null);
    const { user, onChanged } = show(fake);
    const rows = await screen.findAllByTestId("index-row");
    fireEvent.click(within(rows[1]!).getByRole("button", { name: "Hide from planner" }));
    await waitFor(() => expect(fake.callsOf("set_index_hidden")).toEqual([{ ...ns, name: "age_1", hidden: true }]));
    expect(await screen.findByText("Index age_1 hidden from the planner")).toBeInTheDocument();

    await user.click(within(rows[1]!).getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByTestId("confirm-dialog");
    const confirm = within(dialog).getByRole("button", { name: "Drop index" });
    await user.type(within(dialog).getByRole("textbox"), "age_");
    expect(confirm).toBeDisabled();
    await user.type(within(dialog).getByRole("textbox"), "1");
    await user.click(confirm);
    await waitFor(() => expect(fake.callsOf("drop_index")).toEqual([{ ...ns, name: "age_1" }]));
    expect(await screen.findByText("Index age_1 dropped")).toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledTimes(1);
  });
});
