import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { DumpFileEntry, DumpRestoreResult, DumpResult } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { setLanguage } from "../../i18n/languages";
import { type Tab, useAppStore } from "../../state/app";
import { deferred } from "../../test/deferred";
import { ToolsView } from "./ToolsView";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const baseTab: Tab = { id: "t1", kind: "tools", connId: "c1", nonce: 1 };

const entry = (sourceDb: string, sourceColl: string, extra: Partial<DumpFileEntry> = {}): DumpFileEntry => ({
  sourceDb,
  sourceColl,
  problem: null,
  unfinished: false,
  file: `/dumps/${sourceDb}/${sourceColl}.bson`,
  metadataFile: `/dumps/${sourceDb}/${sourceColl}.metadata.json`,
  size: 2048,
  gzip: false,
  hasMetadata: true,
  isView: false,
  buckets: false,
  ...extra,
});

function setUp(dialogAnswer: string | null = "/dumps") {
  const fake = installFakeBridge();
  fake.on("list_databases", () => [
    { name: "shop", sizeOnDisk: 1, empty: false },
    { name: "crm", sizeOnDisk: 1, empty: false },
  ]);
  fake.on("list_collections", () => [
    { name: "orders", kind: "collection", readOnly: false, options: {} },
    { name: "recent", kind: "view", readOnly: true, options: {} },
    { name: "system.views", kind: "collection", readOnly: false, options: {} },
  ]);
  fake.on("plugin:dialog|open", () => dialogAnswer);
  fake.on("cancel_job", () => true);
  return fake;
}

function renderView(tab: Tab = baseTab) {
  const view = render(
    <>
      <ToolsView tab={tab} />
      <ConfirmDialog />
    </>,
  );
  return {
    ...view,
    reopen: (next: Partial<Tab>) =>
      view.rerender(
        <>
          <ToolsView tab={{ ...tab, ...next }} />
          <ConfirmDialog />
        </>,
      ),
  };
}

const toasts = () => useAppStore.getState().toasts.map((t) => [t.kind, t.message]);
const pane = (name: string) => screen.getByRole("region", { name });

/** A job's button once it takes clicks: the one that just appeared waits a moment after the job's state changed. */
async function settled(region: HTMLElement, name: string): Promise<HTMLElement> {
  const button = within(region).getByRole("button", { name });
  // The start button is held for half a second after a job; on a loaded
  // machine its timer may fire well after that.
  await waitFor(() => expect(button).toBeEnabled(), { timeout: 10_000 });
  return button;
}

async function progress(fake: FakeBridge, jobId: string, processed: number, total: number | null, failed = 0) {
  await act(async () => fake.emit("job-progress", { jobId, processed, total, failed, waiting: null }));
}

describe("dump pane", () => {
  it("dumps a whole database with progress, cancel and the result table", async () => {
    localStorage.clear();
    const fake = setUp();
    const answer = deferred<DumpResult>();
    fake.on("dump_start", () => answer.promise);
    renderView();
    const user = userEvent.setup();
    const dump = pane("Dump");
    expect(screen.getByRole("button", { name: /Dump\s*Backup in mongodump format/ })).toHaveAttribute(
      "aria-current",
      "page",
    );
    const run = within(dump).getByRole("button", { name: "Create dump" });
    expect(run).toBeDisabled();
    await waitFor(() =>
      expect(
        within(dump)
          .getAllByRole("option")
          .map((o) => o.textContent),
      ).toContain("shop"),
    );
    await user.selectOptions(within(dump).getByRole("combobox", { name: "Database" }), "shop");
    await user.click(within(dump).getByRole("button", { name: "Choose folder" }));
    expect(await within(dump).findByText("Files go to /dumps/shop/ (mongorestore compatible).")).toBeInTheDocument();
    expect(localStorage.getItem("msgt.tools.dumpDir")).toBe('"/dumps"');
    await user.click(within(dump).getByRole("checkbox", { name: "Compress with gzip (.gz, like --gzip)" }));
    expect(localStorage.getItem("msgt.tools.gzip")).toBe("true");

    await user.click(run);
    const request = fake.callsOf("dump_start")[0]!.request;
    expect(request).toEqual({ connId: "c1", db: "shop", outDir: "/dumps", gzip: true, jobId: request.jobId });
    await progress(fake, "someone-else", 9, 10);
    await progress(fake, request.jobId, 1000, 3000);
    expect(within(dump).getByTestId("job-progress")).toHaveTextContent("1,000 documents of 3,000");
    expect(within(dump).getByTestId("job-progress")).toHaveTextContent("33%");
    await user.click(await settled(dump, "Cancel dump"));
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId: request.jobId }]);

    await act(async () =>
      answer.resolve({
        path: "/dumps/shop",
        totalDocs: 3000,
        collections: [
          { name: "orders", kind: "collection", count: 3000, bytes: 4096 },
          { name: "recent", kind: "view", count: 0, bytes: 0 },
        ],
      }),
    );
    const result = within(dump).getByTestId("dump-result");
    expect(result).toHaveTextContent("/dumps/shop");
    const rows = within(result)
      .getAllByRole("row")
      .map((row) =>
        within(row)
          .queryAllByRole("cell")
          .map((c) => c.textContent),
      );
    expect(rows.slice(1)).toEqual([
      ["orders", "collection", "3,000", "4.0 KB"],
      ["recent", "view", "—", "—"],
    ]);
    expect(toasts()).toEqual([["success", "Dump finished: 3,000 documents in /dumps/shop"]]);
    expect(within(dump).queryByTestId("job-progress")).toBeNull();
  });

  it("a failed dump shows its translated error and how far it got; a second run uses the same job id", async () => {
    localStorage.setItem("msgt.tools.dumpDir", '"C:\\\\dumps\\\\"');
    const fake = setUp();
    const first = deferred<DumpResult>();
    fake.on("dump_start", () => first.promise);
    renderView({ ...baseTab, db: "shop", coll: "orders", tool: "dump" });
    const user = userEvent.setup();
    const dump = pane("Dump");
    expect(within(dump).getByText("Files go to C:\\dumps\\shop\\ (mongorestore compatible).")).toBeInTheDocument();
    expect(within(dump).getByRole("radio", { name: "One collection" })).toHaveAttribute("aria-checked", "true");
    await user.click(within(dump).getByRole("button", { name: "Create dump" }));
    const request = fake.callsOf("dump_start")[0]!.request;
    expect(request).toMatchObject({ db: "shop", coll: "orders", outDir: "C:\\dumps\\" });
    expect(request).not.toHaveProperty("filter");
    await progress(fake, request.jobId, 2000, 5000);
    await act(async () => first.reject({ code: "job.cancelled", params: {}, detail: null }));
    expect(within(dump).getByRole("alert")).toHaveTextContent("Operation cancelled");
    expect(within(dump).getByTestId("job-progress")).toHaveTextContent("2,000 documents of 5,000");
    // The error box follows a switch of the language.
    try {
      act(() => setLanguage("pt"));
      expect(within(dump).getByRole("alert")).toHaveTextContent("Operação cancelada");
    } finally {
      act(() => setLanguage("en"));
    }

    // A filter typed in the collection scope goes with the next run; a bad one comes back as a parse error.
    fake.on("dump_start", () => {
      throw { code: "parse.expectedObject", params: { line: "1", col: "3", found: "x" }, detail: null };
    });
    const filter = within(dump).getByRole("textbox", { name: "Filter (optional)" });
    await user.clear(filter);
    await user.type(filter, "{{ qty: x }");
    await user.click(await settled(dump, "Create dump"));
    const second = fake.callsOf("dump_start")[1]!.request;
    expect(second).toMatchObject({ jobId: request.jobId, filter: "{ qty: x }" });
    await waitFor(() =>
      expect(within(dump).getByRole("alert")).toHaveTextContent("Expected an object {…}, found x (line 1, column 3)"),
    );
    // The last record belongs to the first run, so it is not shown under this failure.
    expect(within(dump).queryByTestId("job-progress")).toBeNull();

    // Back in the database scope the filter is not sent.
    fake.on("dump_start", () => ({ path: "C:\\dumps\\shop", totalDocs: 1, collections: [] }));
    await user.click(within(dump).getByRole("radio", { name: "Whole database" }));
    await user.click(await settled(dump, "Create dump"));
    expect(fake.callsOf("dump_start")[2]!.request).not.toHaveProperty("filter");
    await waitFor(() => expect(toasts().at(-1)).toEqual(["success", "Dump finished: 1 document in C:\\dumps\\shop"]));
  });

  it("a second dump starts from zero, keeps its choices locked while it runs and shows the cancel until it ends", async () => {
    localStorage.setItem("msgt.tools.dumpDir", '"/d"');
    const fake = setUp();
    const runs = [deferred<DumpResult>(), deferred<DumpResult>()];
    fake.on("dump_start", () => runs[fake.callsOf("dump_start").length - 1]!.promise);
    renderView({ ...baseTab, db: "shop", tool: "dump" });
    const user = userEvent.setup();
    const dump = pane("Dump");
    await user.click(within(dump).getByRole("button", { name: "Create dump" }));
    const jobId = fake.callsOf("dump_start")[0]!.request.jobId;
    await progress(fake, jobId, 10, 10);
    await act(async () => runs[0]!.resolve({ path: "/d/shop", totalDocs: 10, collections: [] }));

    await user.click(await settled(dump, "Create dump"));
    const bar = within(dump).getByTestId("job-progress");
    expect(bar).not.toHaveTextContent("100%");
    expect(bar).toHaveTextContent("0 documents");
    for (const control of [
      within(dump).getByRole("combobox", { name: "Database" }),
      within(dump).getByRole("radio", { name: "One collection" }),
      within(dump).getByRole("checkbox", { name: "Compress with gzip (.gz, like --gzip)" }),
      within(dump).getByRole("button", { name: "Choose folder" }),
    ])
      expect(control).toBeDisabled();
    await user.click(await settled(dump, "Cancel dump"));
    const cancelling = within(dump).getByRole("button", { name: "Cancelling…" });
    expect(cancelling).toBeDisabled();
    await user.click(cancelling);
    expect(fake.callsOf("cancel_job")).toHaveLength(1);
    await act(async () => runs[1]!.reject({ code: "job.cancelled", params: {}, detail: null }));
    expect(within(dump).queryByRole("button", { name: "Cancelling…" })).toBeNull();
    expect(within(dump).getByRole("combobox", { name: "Database" })).toBeEnabled();
  });

  it("a new preset while a dump runs switches the pane but leaves the running dump's fields alone", async () => {
    localStorage.setItem("msgt.tools.dumpDir", '"/d"');
    const fake = setUp();
    fake.on("dump_start", () => new Promise(() => undefined));
    const view = renderView({ ...baseTab, db: "shop", tool: "dump" });
    const user = userEvent.setup();
    await user.click(within(pane("Dump")).getByRole("button", { name: "Create dump" }));
    view.reopen({ db: "crm", coll: "people", tool: "restore", nonce: 2 });
    expect(screen.getByRole("button", { name: /Restore\s*Restore a dump/ })).toHaveAttribute("aria-current", "page");
    view.reopen({ db: "crm", coll: "people", tool: "dump", nonce: 3 });
    expect(within(pane("Dump")).getByRole("combobox", { name: "Database" })).toHaveValue("shop");
    expect(within(pane("Dump")).getByRole("radio", { name: "Whole database" })).toHaveAttribute("aria-checked", "true");
  });
});

describe("restore pane", () => {
  it("from a collection's menu, a dump with one collection of another name restores into that collection", async () => {
    localStorage.clear();
    const fake = setUp("/dumps/sales/items.bson");
    fake.on("restore_inspect", () => [entry("sales", "recent", { isView: true, file: null }), entry("sales", "items")]);
    const answer = deferred<DumpRestoreResult>();
    fake.on("restore_start", () => answer.promise);
    renderView({ ...baseTab, db: "shop", coll: "orders", tool: "restore" });
    const user = userEvent.setup();
    const restore = pane("Restore");
    await user.click(within(restore).getByRole("button", { name: "Choose file" }));
    expect(fake.callsOf("plugin:dialog|open")[0]!.options).toMatchObject({
      directory: false,
      multiple: false,
      filters: [{ name: "BSON", extensions: ["bson", "gz"] }],
    });
    expect(localStorage.getItem("msgt.tools.restoreDir")).toBe('"/dumps/sales"');
    const table = await within(restore).findByTestId("restore-entries");
    expect(within(table).getByText("1 of 2 selected")).toBeInTheDocument();
    expect(within(table).getByRole("checkbox", { name: "sales.recent" })).not.toBeChecked();
    expect(within(table).getByRole("textbox", { name: "Collection · sales.items" })).toHaveValue("orders");
    expect(within(table).getByRole("combobox", { name: "Database · sales.items" })).toHaveValue("shop");
    expect(within(table).getByRole("combobox", { name: "Database · sales.recent" })).toBeDisabled();

    await user.click(within(restore).getByRole("button", { name: "Restore 1 collection" }));
    const request = fake.callsOf("restore_start")[0]!.request;
    expect(request).toMatchObject({ connId: "c1", dropFirst: false, restoreIndexes: true });
    expect(request.items).toEqual([{ ...entry("sales", "items"), targetDb: "shop", targetColl: "orders" }]);
    await progress(fake, request.jobId, 500, null, 2);
    expect(within(restore).getByTestId("job-progress")).toHaveTextContent("500 restored · 2 failed");
    // While it runs, the choices that made it are locked, and a cancel shows until the run ends.
    for (const control of [
      within(restore).getByRole("combobox", { name: "Target database" }),
      within(restore).getByRole("button", { name: "Apply to all" }),
      within(table).getByRole("combobox", { name: "Database · sales.items" }),
      within(restore).getByRole("checkbox", { name: /indexes/i }),
    ])
      expect(control).toBeDisabled();
    await user.click(await settled(restore, "Cancel restore"));
    expect(within(restore).getByRole("button", { name: "Cancelling…" })).toBeDisabled();
    expect(within(restore).getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");

    const refreshes = useAppStore.getState().refreshKeys["c1"] ?? 0;
    await act(async () =>
      answer.resolve({
        collections: [{ targetDb: "shop", targetColl: "orders", inserted: 998, failed: 2, indexes: 0, isView: false }],
        inserted: 998,
        failed: 2,
        cancelled: false,
        unknown: 0,
        errors: [
          { code: "tools.docFailed", params: { ns: "shop.orders" }, detail: null },
          { code: "tools.indexFailed", params: { ns: "shop.orders" }, detail: null },
        ],
      }),
    );
    expect(toasts()).toEqual([["error", "998 restored, 2 failed"]]);
    const result = within(restore).getByTestId("restore-result");
    expect(within(result).getByText("Errors (2)")).toBeInTheDocument();
    expect(
      within(result)
        .getAllByRole("alert")
        .map((a) => a.textContent),
    ).toEqual(["Document not restored into shop.orders", "Could not recreate the indexes of shop.orders"]);
    expect(useAppStore.getState().refreshKeys["c1"]).toBe(refreshes + 1);
  });

  it("checks targets, asks one typed confirmation per target database before dropping, and reports a cancel", async () => {
    localStorage.clear();
    const fake = setUp("/dumps");
    fake.on("restore_inspect", () => [entry("a", "x"), entry("a", "y"), entry("b", "z")]);
    fake.on("restore_start", ({ request }) => ({
      collections: request.items.map((i) => ({
        targetDb: i.targetDb,
        targetColl: i.targetColl,
        inserted: 1,
        failed: 0,
        indexes: 1,
        isView: false,
      })),
      inserted: 3,
      failed: 0,
      errors: [],
      cancelled: true,
      unknown: 0,
    }));
    renderView();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: /Restore\s*Restore a dump/ }));
    const restore = pane("Restore");
    await user.click(within(restore).getByRole("button", { name: "Choose folder" }));
    const table = await within(restore).findByTestId("restore-entries");
    expect(fake.callsOf("restore_inspect")).toEqual([{ path: "/dumps" }]);

    // "Apply to all" with a name, then with nothing: every row back to its source database.
    const target = within(restore).getByRole("combobox", { name: "Target database" });
    await user.type(target, " copy ");
    await user.click(within(restore).getByRole("button", { name: "Apply to all" }));
    expect(within(table).getByRole("combobox", { name: "Database · b.z" })).toHaveValue("copy");
    await user.clear(target);
    await user.click(within(restore).getByRole("button", { name: "Apply to all" }));
    expect(within(table).getByRole("combobox", { name: "Database · b.z" })).toHaveValue("b");

    // A selected row without a target collection sends nothing.
    await user.clear(within(table).getByRole("textbox", { name: "Collection · a.y" }));
    await user.click(within(restore).getByRole("button", { name: "Restore 3 collections" }));
    expect(within(restore).getByRole("alert")).toHaveTextContent(
      "Enter a target database and collection on every selected row.",
    );
    await user.type(within(table).getByRole("textbox", { name: "Collection · a.y" }), "y2");

    await user.click(within(restore).getByRole("checkbox", { name: "Drop target collection first" }));
    const run = within(restore).getByRole("button", { name: "Restore 3 collections" });
    expect(run).toHaveClass("btn-danger");
    await user.click(run);
    let confirm = await screen.findByTestId("confirm-dialog");
    expect(within(confirm).getByText(/before the restore/).textContent).toContain(":\n• a.x\n• a.y2");
    expect(confirm).toHaveTextContent("Type the name of the database that will be deleted:");
    await user.type(within(confirm).getByRole("textbox"), "a");
    await user.click(within(confirm).getByRole("button", { name: "Drop and restore" }));
    confirm = await screen.findByTestId("confirm-dialog");
    await waitFor(() => expect(within(confirm).getByText(/before the restore/).textContent).toMatch(/:\n• b\.z$/));
    // Declining the second database's confirmation sends nothing at all.
    await user.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(fake.callsOf("restore_start")).toHaveLength(0);

    await user.click(run);
    for (const db of ["a", "b"]) {
      confirm = await screen.findByTestId("confirm-dialog");
      await user.type(within(confirm).getByRole("textbox"), db);
      await user.click(within(confirm).getByRole("button", { name: "Drop and restore" }));
    }
    await waitFor(() => expect(fake.callsOf("restore_start")).toHaveLength(1));
    expect(fake.callsOf("restore_start")[0]!.request.dropFirst).toBe(true);
    await waitFor(() => expect(toasts()).toEqual([["info", "Restore cancelled: 3 documents already restored"]]));
  });

  it("shows a failed inspection's text", async () => {
    const fake = setUp("/nowhere");
    fake.on("restore_inspect", ({ path }) => {
      throw { code: "tools.noDumpFound", params: { path }, detail: null };
    });
    renderView({ ...baseTab, tool: "restore" });
    const user = userEvent.setup();
    await user.click(within(pane("Restore")).getByRole("button", { name: "Choose folder" }));
    expect(await within(pane("Restore")).findByRole("alert")).toHaveTextContent("No dump found in /nowhere");
    expect(within(pane("Restore")).queryByTestId("restore-entries")).toBeNull();
  });
});

describe("export and import panes", () => {
  it("open their dialogs for the preset namespace, the export with its filter", async () => {
    const fake = setUp();
    fake.on("analyze_schema", () => ({ sampled: 0, fields: [] }) as never);
    const view = renderView({ ...baseTab, db: "shop", coll: "orders", tool: "export" });
    const user = userEvent.setup();
    const exportPane = pane("Export");
    await waitFor(() =>
      expect(within(exportPane).getByRole("combobox", { name: "Collection" })).toHaveTextContent("recent (view)"),
    );
    expect(within(exportPane).getByRole("combobox", { name: "Collection" })).not.toHaveTextContent("system.views");
    await user.clear(within(exportPane).getByRole("textbox", { name: "Filter (optional)" }));
    await user.type(within(exportPane).getByRole("textbox", { name: "Filter (optional)" }), "{{ qty: 1 }");
    await user.click(within(exportPane).getByRole("button", { name: "Export…" }));
    expect(await screen.findByRole("dialog")).toHaveTextContent("shop.orders");

    view.reopen({ db: "crm", coll: undefined, tool: "import", nonce: 2 });
    const importPane = pane("Import");
    const open = within(importPane).getByRole("button", { name: "Import…" });
    expect(open).toBeDisabled();
    await user.type(within(importPane).getByRole("combobox", { name: "Collection (existing or new)" }), "people");
    expect(open).toBeEnabled();
  });

  it("names in the export dialog the CSV columns the export could not write", async () => {
    const fake = setUp();
    fake.on("analyze_schema", () => ({ sampleCount: 0, elapsedMs: 1, fields: [] }));
    fake.on("plugin:dialog|save", () => "/out/shop.orders.csv");
    fake.on("export_collection", () => ({ count: 700, path: "/out/shop.orders.csv", droppedColumns: ["extra.note"] }));
    renderView({ ...baseTab, db: "shop", coll: "orders", tool: "export" });
    const user = userEvent.setup();
    await user.click(within(pane("Export")).getByRole("button", { name: "Export…" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("radio", { name: "CSV" }));
    await within(dialog).findByText(/No fields found in a sample/);
    await user.click(within(dialog).getByRole("button", { name: "Export" }));
    const dropped = await within(dialog).findByTestId("export-dropped");
    expect(dropped).toHaveTextContent("not written to the file");
    expect(dropped).toHaveTextContent("extra.note");
    expect(toasts()).toContainEqual(["success", "700 documents exported to /out/shop.orders.csv"]);
  });
});

/**
 * A double click as a browser reports it: the first click on the button, the
 * second (detail 2) on whichever button of the region stands there by then.
 */
async function doubleClick(user: ReturnType<typeof userEvent.setup>, button: HTMLElement, region: HTMLElement) {
  const actions = button.parentElement!;
  await user.click(button);
  const now = within(actions).getByRole("button");
  expect(region).toContainElement(now);
  await act(async () => {
    fireEvent.pointerDown(now);
    fireEvent.mouseDown(now, { detail: 2 });
    fireEvent.pointerUp(now);
    fireEvent.mouseUp(now, { detail: 2 });
    fireEvent.click(now, { detail: 2 });
  });
}

describe("one click does one thing", () => {
  const restoreResult: DumpRestoreResult = {
    collections: [],
    inserted: 3,
    failed: 0,
    cancelled: false,
    unknown: 0,
    errors: [],
  };
  const dumpResult: DumpResult = { path: "/dumps/shop", totalDocs: 3, collections: [] };

  // Each case opens its pane and starts a job whose answer the test holds back.
  const cases = [
    {
      name: "dump",
      command: "dump_start" as const,
      start: "Create dump",
      cancel: "Cancel dump",
      answer: dumpResult as DumpResult | DumpRestoreResult,
      open: async () => {
        localStorage.setItem("msgt.tools.dumpDir", '"/dumps"');
        renderView({ ...baseTab, db: "shop", tool: "dump" });
        return pane("Dump");
      },
    },
    {
      name: "restore",
      command: "restore_start" as const,
      start: "Restore 1 collection",
      cancel: "Cancel restore",
      answer: restoreResult as DumpResult | DumpRestoreResult,
      open: async (fake: FakeBridge, user: ReturnType<typeof userEvent.setup>) => {
        localStorage.clear();
        fake.on("restore_inspect", () => [entry("shop", "orders")]);
        renderView({ ...baseTab, db: "shop", tool: "restore" });
        const restore = pane("Restore");
        await user.click(within(restore).getByRole("button", { name: "Choose file" }));
        await within(restore).findByTestId("restore-entries");
        return restore;
      },
    },
  ];

  it.each(cases)(
    "$name: Cancel pressed as the job ends starts nothing; a late second click neither",
    async ({ command, start, cancel, answer, open }) => {
      const fake = setUp("/dumps/shop/orders.bson");
      const runs: ReturnType<typeof deferred<DumpResult | DumpRestoreResult>>[] = [];
      fake.on(command, () => {
        const run = deferred<DumpResult | DumpRestoreResult>();
        runs.push(run);
        return run.promise;
      });
      // The clicks' own pauses move the test's clock while it stands in for the page's.
      const user = userEvent.setup({
        advanceTimers: (ms) => (vi.isFakeTimers() ? vi.advanceTimersByTime(ms) : undefined),
      });
      const region = await open(fake, user);
      await user.click(await settled(region, start));
      expect(fake.callsOf(command)).toHaveLength(1);

      // Pressed on Cancel; the job ends before the button is released. From
      // the job's end the start button's hold runs on the test's clock, so
      // that a machine slow enough to take half a second between these
      // clicks cannot end it before the late click.
      const cancelButton = await settled(region, cancel);
      const coords = { x: 10, y: 10 };
      await user.pointer({ keys: "[MouseLeft>]", target: cancelButton, coords });
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      // The testing library moves fake clocks only under the name it knows them by.
      vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
      try {
        await act(async () => runs[0]!.resolve(answer));
        const startButton = within(region).getByRole("button", { name: start });
        await user.pointer({ keys: "[/MouseLeft]", target: startButton, coords });
        // The second click of a double click lands on the start button that just appeared.
        await user.click(startButton);
        await act(() => vi.advanceTimersByTimeAsync(100));
        expect(fake.callsOf(command)).toHaveLength(1);
        expect(fake.callsOf("cancel_job")).toHaveLength(0);
        // The hold ends.
        await act(() => vi.advanceTimersByTimeAsync(1000));
      } finally {
        vi.unstubAllGlobals();
        vi.useRealTimers();
      }

      // Once settled, a click starts the next run.
      await user.click(await settled(region, start));
      expect(fake.callsOf(command)).toHaveLength(2);
    },
  );

  it.each(cases)(
    "$name: a double click on the start button runs one job, whether it ends at once or runs on",
    async ({ command, start, cancel, answer, open }) => {
      const fake = setUp("/dumps/shop/orders.bson");
      const held = deferred<DumpResult | DumpRestoreResult>();
      let calls = 0;
      // The first job ends as soon as it starts; the second runs until the test ends it.
      fake.on(command, () => (++calls === 1 ? Promise.resolve(answer) : held.promise));
      const user = userEvent.setup();
      const region = await open(fake, user);

      await doubleClick(user, await settled(region, start), region);
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(fake.callsOf(command)).toHaveLength(1);

      await doubleClick(user, await settled(region, start), region);
      expect(within(region).getByRole("button", { name: cancel })).toBeInTheDocument();
      expect(fake.callsOf(command)).toHaveLength(2);
      expect(fake.callsOf("cancel_job")).toHaveLength(0);
      await act(async () => held.resolve(answer));
    },
  );

  it.each(cases)(
    "$name: Cancel takes the first click the moment it shows",
    async ({ command, cancel, start, open }) => {
      const fake = setUp("/dumps/shop/orders.bson");
      fake.on(command, () => new Promise(() => {}));
      const user = userEvent.setup();
      const region = await open(fake, user);
      await user.click(await settled(region, start));
      await user.click(within(region).getByRole("button", { name: cancel }));
      expect(fake.callsOf("cancel_job")).toHaveLength(1);
    },
  );
});
