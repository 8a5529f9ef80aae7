import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { ExportResult, ImportPreview } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { setLanguage } from "../../i18n";
import { fieldInfo, typeInfo } from "../schema/testRecords";
import { ExportDialog } from "./ExportDialog";
import { ImportDialog } from "./ImportDialog";

const ns = { connId: "c1", db: "shop", coll: "orders" };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("import dialog", () => {
  it("previews a tsv file as a table, and a slow older preview never replaces a newer one", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/people.tsv");
    const slow = deferred<ImportPreview>();
    fake.on("preview_import_file", ({ options }) =>
      options.delimiter === ","
        ? { headers: ["name", "age"], docs: [{ name: "Ana", age: "42" }], errors: [] }
        : slow.promise,
    );
    render(<ImportDialog ns={ns} onClose={() => undefined} onDone={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    expect(await screen.findByText("/data/people.tsv")).toBeInTheDocument();
    await waitFor(() => expect(fake.callsOf("preview_import_file")).toHaveLength(1));
    expect(fake.callsOf("preview_import_file")[0]).toEqual({
      path: "/data/people.tsv",
      options: { format: "csv", delimiter: "\t", fieldTypes: {}, ignoreEmpty: true },
      limit: 8,
    });
    // The preview says it is loading while an answer is out, and settled once the latest is drawn.
    expect(screen.getByTestId("import-preview")).toHaveAttribute("aria-busy", "true");
    // The tab preview is still out when the user picks the comma: its late answer must not show.
    await user.click(screen.getByRole("radio", { name: "comma (,)" }));
    await waitFor(() => expect(screen.getByTestId("import-preview")).toHaveTextContent("Ana"));
    expect(screen.getByTestId("import-preview")).toHaveAttribute("aria-busy", "false");
    await act(async () => {
      slow.resolve({ headers: ["name"], docs: [{ name: "Old" }], errors: [] });
      await slow.promise;
    });
    expect(screen.getByTestId("import-preview")).toHaveTextContent("Ana");
    expect(screen.getByTestId("import-preview")).not.toHaveTextContent("Old");
    // A column type goes to the next preview.
    await user.selectOptions(screen.getByRole("combobox", { name: "age" }), "objectId");
    await waitFor(() =>
      expect(fake.callsOf("preview_import_file").at(-1)?.options.fieldTypes).toEqual({ age: "objectId" }),
    );
  });

  it("shows large integers of a JSON preview exactly and says where reading stopped", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/a.jsonl");
    fake.on("preview_import_file", () => ({
      headers: [],
      docs: [{ big: { $numberLong: "9007199254740993" }, list: [{ $numberLong: "-9007199254740993" }], s: "x" }],
      errors: [],
    }));
    fake.on("import_file", () => ({
      inserted: 1,
      failed: 1,
      errors: [{ code: "json", params: {}, detail: "line 2" }],
      cancelled: false,
      unknown: 0,
      stoppedAtLine: 2,
    }));
    render(<ImportDialog ns={ns} onClose={() => undefined} onDone={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    expect(await screen.findByText('{"big":9007199254740993,"list":[-9007199254740993],"s":"x"}')).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Import" }));
    const result = await screen.findByTestId("import-result");
    expect(result).toHaveTextContent("1 inserted, 1 failed");
    expect(within(result).getByTestId("import-stopped")).toHaveTextContent(
      "Reading stopped at line 2: the lines after it were not imported",
    );
  });

  it.each([null, 0])("says nothing of a stop when the whole file was read (%s)", async (line) => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/a.jsonl");
    fake.on("preview_import_file", () => ({ headers: [], docs: [{ a: 1 }], errors: [] }));
    fake.on("import_file", () => ({
      inserted: 2,
      failed: 0,
      errors: [],
      cancelled: false,
      unknown: 0,
      stoppedAtLine: line,
    }));
    render(<ImportDialog ns={ns} onClose={() => undefined} onDone={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    await screen.findByText('{"a":1}');
    await user.click(screen.getByRole("button", { name: "Import" }));
    const result = await screen.findByTestId("import-result");
    expect(within(result).queryByTestId("import-stopped")).toBeNull();
  });

  it("asks for the collection name before a drop-first import and shows the result panel", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/a.jsonl");
    fake.on("preview_import_file", () => ({ headers: [], docs: [{ a: 1 }], errors: [] }));
    fake.on("import_file", () => ({
      inserted: 3,
      failed: 2,
      errors: [],
      cancelled: false,
      unknown: 0,
      stoppedAtLine: null,
    }));
    const onDone = vi.fn();
    render(
      <>
        <ImportDialog ns={ns} onClose={() => undefined} onDone={onDone} />
        <ConfirmDialog />
      </>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    expect(await screen.findByText('{"a":1}')).toBeInTheDocument();
    await user.click(screen.getByText("Drop the collection before importing"));
    await user.click(screen.getByRole("button", { name: "Import" }));
    const confirm = await screen.findByTestId("confirm-dialog");
    expect(fake.callsOf("import_file")).toHaveLength(0);
    await user.type(within(confirm).getByRole("textbox"), "orders");
    await user.click(within(confirm).getByRole("button", { name: "Drop and import" }));
    const result = await screen.findByTestId("import-result");
    expect(result).toHaveTextContent("3 inserted, 2 failed");
    expect(onDone).toHaveBeenCalledTimes(1);
    const request = fake.callsOf("import_file")[0]!.request;
    expect(request).toMatchObject({ ...ns, path: "/data/a.jsonl", format: "json", dropFirst: true });
  });

  it("shows the progress of its own job only, and cancels it", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/a.json");
    fake.on("preview_import_file", () => ({ headers: [], docs: [], errors: [] }));
    const running = deferred<{
      inserted: number;
      failed: number;
      errors: never[];
      cancelled: boolean;
      unknown: number;
      stoppedAtLine: null;
    }>();
    fake.on("import_file", () => running.promise);
    fake.on("cancel_job", () => true);
    render(<ImportDialog ns={ns} onClose={() => undefined} onDone={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    await user.click(await screen.findByRole("button", { name: "Import" }));
    const jobId = fake.callsOf("import_file")[0]!.request.jobId;
    act(() => {
      fake.emit("job-progress", { jobId: "other", processed: 999, total: null, failed: 0, waiting: null });
      fake.emit("job-progress", { jobId, processed: 2000, total: null, failed: 3, waiting: null });
    });
    expect(screen.getByTestId("job-progress")).toHaveTextContent("2,000 documents · 3 failed");
    // The options that made the running import are locked.
    expect(screen.getByRole("checkbox", { name: "Drop the collection before importing" })).toBeDisabled();
    expect(screen.getByRole("radio", { name: "CSV / TSV" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId }]);
    expect(screen.getByRole("button", { name: "Cancelling…" })).toBeDisabled();
    running.resolve({ inserted: 2000, failed: 0, errors: [], cancelled: true, unknown: 1000, stoppedAtLine: null });
    expect(await screen.findByText("Import cancelled")).toBeInTheDocument();
    // The documents sent whole and never answered are neither written nor lost: the count says so.
    expect(screen.getByTestId("import-unknown")).toHaveTextContent(
      "1,000 documents were sent before the cancel without an answer: they may or may not be stored",
    );
  });

  it("says how many documents may still land when a broken link ends the import", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/orders.jsonl");
    fake.on("preview_import_file", () => ({ headers: [], docs: [], errors: [] }));
    fake.on("import_file", () => {
      throw { code: "mongo.network", params: { unknown: "1000" }, detail: "connection closed" };
    });
    render(<ImportDialog ns={ns} onClose={() => undefined} onDone={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose file…" }));
    await user.click(await screen.findByRole("button", { name: "Import" }));
    expect(
      await screen.findByText(/1,000 documents were sent whole and never answered: they may or may not be stored/),
    ).toBeInTheDocument();
  });
});

describe("export dialog", () => {
  it("locks every option while the export runs and shows the cancel until it ends", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|save", () => "/out/shop.orders.json");
    const running = deferred<ExportResult>();
    fake.on("export_collection", () => running.promise);
    fake.on("cancel_job", () => true);
    render(<ExportDialog ns={ns} onClose={() => undefined} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(fake.callsOf("export_collection")).toHaveLength(1));
    for (const name of ["JSON Lines", "CSV", "Canonical"]) expect(screen.getByRole("radio", { name })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Cancel export" }));
    expect(screen.getByRole("button", { name: "Cancelling…" })).toBeDisabled();
    await act(async () => running.resolve({ count: 0, path: "/out/shop.orders.json", droppedColumns: [] }));
  });

  it("starts at the pipeline scope and sends the pipeline with the chosen format", async () => {
    localStorage.clear();
    const fake = installFakeBridge();
    fake.on("plugin:dialog|save", () => "/out/shop.orders.jsonl");
    fake.on("export_collection", () => ({ count: 4, path: "/out/shop.orders.jsonl", droppedColumns: [] }));
    const onClose = vi.fn();
    render(<ExportDialog ns={ns} pipeline="[{ $match: {} }]" onClose={onClose} />);
    const user = userEvent.setup();
    expect(screen.getByRole("radio", { name: "Result of the aggregation pipeline" })).toBeChecked();
    await user.click(screen.getByRole("radio", { name: "JSON Lines" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(fake.callsOf("plugin:dialog|save")[0]!.options).toMatchObject({ defaultPath: "shop.orders.jsonl" });
    expect(fake.callsOf("export_collection")[0]!.request).toEqual({
      ...ns,
      path: "/out/shop.orders.jsonl",
      format: "jsonl",
      jobId: expect.any(String),
      ejson: "relaxed",
      pipeline: "[{ $match: {} }]",
    });
  });

  it("suggests the namespace's file in the folder of the last export", async () => {
    localStorage.clear();
    const fake = installFakeBridge();
    fake.on("plugin:dialog|save", () => "/data/exports/first.jsonl");
    fake.on("export_collection", () => ({ count: 1, path: "/data/exports/first.jsonl", droppedColumns: [] }));
    const user = userEvent.setup();
    for (const format of ["JSON Lines", "CSV"]) {
      const onClose = vi.fn();
      fake.on("analyze_schema", () => ({ sampleCount: 0, elapsedMs: 1, fields: [] }));
      const view = render(<ExportDialog ns={ns} onClose={onClose} />);
      await user.click(screen.getByRole("radio", { name: format }));
      await user.click(screen.getByRole("button", { name: "Export" }));
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      view.unmount();
    }
    expect(fake.callsOf("plugin:dialog|save").map((call) => call.options.defaultPath)).toEqual([
      "shop.orders.jsonl",
      "/data/exports/shop.orders.csv",
    ]);
  });

  it("offers only the whole collection for an empty query, and CSV columns from a sample", async () => {
    const fake = installFakeBridge();
    fake.on("analyze_schema", () => ({
      sampleCount: 1,
      elapsedMs: 1,
      fields: [fieldInfo("a", [typeInfo("Int32")])],
    }));
    render(<ExportDialog ns={ns} query={{ filter: "{}" }} onClose={() => undefined} />);
    const user = userEvent.setup();
    expect(screen.getAllByRole("radio", { name: /collection|query|pipeline/ })).toHaveLength(1);
    await user.click(screen.getByRole("radio", { name: "CSV" }));
    const column = await screen.findByRole("checkbox", { name: "a" });
    expect(fake.callsOf("analyze_schema")).toEqual([{ ...ns, sampleSize: 500 }]);
    await user.click(column);
    expect(screen.getByRole("button", { name: "Export" })).toBeDisabled();
  });

  it.each([
    ["names the columns it could not write and stays open", ["late", "nums.5"], "late, nums.5"],
    ["closes when every column was written", [], null],
  ])("%s", async (_, droppedColumns, shown) => {
    const fake = installFakeBridge();
    fake.on("analyze_schema", () => ({ sampleCount: 0, elapsedMs: 1, fields: [] }));
    fake.on("plugin:dialog|save", () => "/out/shop.orders.csv");
    fake.on("export_collection", () => ({ count: 600, path: "/out/shop.orders.csv", droppedColumns }));
    const onClose = vi.fn();
    render(<ExportDialog ns={ns} onClose={onClose} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("radio", { name: "CSV" }));
    await screen.findByText(/No fields found in a sample/);
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(fake.callsOf("export_collection")).toHaveLength(1));
    if (shown === null) {
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      return;
    }
    const dropped = await screen.findByTestId("export-dropped");
    expect(dropped).toHaveTextContent("not written to the file");
    expect(dropped).toHaveTextContent(shown);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("draws a failed export in the language chosen after it", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|save", () => "/out/shop.orders.json");
    fake.on("export_collection", () => {
      throw { code: "mongo.unauthorized", params: {}, detail: null };
    });
    render(<ExportDialog ns={ns} onClose={() => undefined} />);
    await userEvent.setup().click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Not authorized to perform this operation");
    try {
      act(() => setLanguage("pt"));
      expect(screen.getByRole("alert")).toHaveTextContent("Sem permissão para executar esta operação");
    } finally {
      act(() => setLanguage("en"));
    }
  });
});
