import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { ImportPreview } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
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
    // The tab preview is still out when the user picks the comma: its late answer must not show.
    await user.click(screen.getByRole("radio", { name: "comma (,)" }));
    await waitFor(() => expect(screen.getByTestId("import-preview")).toHaveTextContent("Ana"));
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

  it("asks for the collection name before a drop-first import and shows the result panel", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:dialog|open", () => "/data/a.jsonl");
    fake.on("preview_import_file", () => ({ headers: [], docs: [{ a: 1 }], errors: [] }));
    fake.on("import_file", () => ({ inserted: 3, failed: 2, errors: [], cancelled: false, stoppedAtLine: null }));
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
      fake.emit("job-progress", { jobId: "other", processed: 999, total: null, failed: 0 });
      fake.emit("job-progress", { jobId, processed: 2000, total: null, failed: 3 });
    });
    expect(screen.getByTestId("job-progress")).toHaveTextContent("2,000 documents · 3 failed");
    await user.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId }]);
    running.resolve({ inserted: 2000, failed: 0, errors: [], cancelled: true, stoppedAtLine: null });
    expect(await screen.findByText("Import cancelled")).toBeInTheDocument();
  });
});

describe("export dialog", () => {
  it("starts at the pipeline scope and sends the pipeline with the chosen format", async () => {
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
});
