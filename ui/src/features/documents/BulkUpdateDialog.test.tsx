import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { CountResult, JsonDocument } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { BulkUpdateDialog, UPDATE_TEXT, updateChangesSomething } from "./BulkUpdateDialog";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };
const SET_DONE = "{ $set: { done: true } }";

/** The back end's reading of the two update texts of these tests; another text does not read. */
function read(text: string | undefined): JsonDocument[] {
  if (text === UPDATE_TEXT) return [{ $set: {} }];
  if (text === SET_DONE) return [{ $set: { done: true } }];
  throw { code: "parse.unexpected", params: {}, detail: null };
}

describe("an update changes something", () => {
  it.each([
    ["the template's empty $set", [{ $set: {} }], false],
    ["a field set", [{ $set: { done: true } }], true],
    ["one empty operator beside a used one", [{ $set: {}, $inc: { n: 1 } }], true],
    ["a field without an operator", [{ done: true }], false],
    ["an empty document", [{}], false],
    ["nothing read", [], false],
    ["a pipeline's stages", [{ $set: { a: 1 } }, { $unset: "b" }], true],
    ["a pipeline with a stage that is no operator", [{ $set: { a: 1 } }, { b: 1 }], false],
  ] as [string, JsonDocument[], boolean][])("%s", (_name, readAs, changes) => {
    expect(updateChangesSomething(readAs)).toBe(changes);
  });
});

describe("bulk update dialog", () => {
  it("shows the count of the latest filter only, and runs the update", async () => {
    const fake = installFakeBridge();
    const pending: Record<string, (value: CountResult) => void> = {};
    fake.on(
      "count_documents",
      ({ filter }) => new Promise<CountResult>((resolve) => (pending[filter ?? ""] = resolve)),
    );
    fake.on("update_many", () => ({ matched: 4, modified: 3 }));
    fake.on("parse_pipeline_stages", ({ pipeline }) => read(pipeline));
    const onSuccess = vi.fn();
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="{a: 1}" onClose={onClose} onSuccess={onSuccess} />);
    const user = userEvent.setup();
    const footer = screen.getByTestId("bulk-count");
    // While the count is being taken it says so, not that the filter is wrong.
    expect(footer).toHaveTextContent("Counting…");
    await waitFor(() => expect(pending["{a: 1}"]).toBeDefined(), { timeout: 2000 });
    expect(footer).toHaveTextContent("Counting…");

    const filter = screen.getByRole("textbox", { name: "Filter" });
    await user.clear(filter);
    await user.type(filter, "{{b: 2}");
    await waitFor(() => expect(pending["{b: 2}"]).toBeDefined(), { timeout: 2000 });
    await act(async () => pending["{b: 2}"]!({ count: 4, estimated: false }));
    expect(footer).toHaveTextContent("Affects 4 documents");
    // The answer for the old filter arrives late and changes nothing.
    await act(async () => pending["{a: 1}"]!({ count: 1000, estimated: false }));
    expect(footer).toHaveTextContent("Affects 4 documents");

    // The template's empty $set changes nothing: Update says so and runs nothing.
    const update = screen.getByRole("textbox", { name: "Update" });
    expect(update).toHaveValue(UPDATE_TEXT);
    await user.click(screen.getByRole("button", { name: "Update 4" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "The update changes nothing: name a field under an operator such as $set",
    );
    expect(fake.callsOf("update_many")).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    await user.clear(update);
    await user.type(update, "{{ $set: {{ done: true } }");
    await user.click(screen.getByRole("button", { name: "Update 4" }));
    await waitFor(() => expect(onSuccess).toHaveBeenCalled());
    expect(fake.callsOf("update_many")).toEqual([
      { ...ns, filter: "{b: 2}", update: SET_DONE, jobId: expect.any(String) as string },
    ]);
    expect(onClose).toHaveBeenCalled();
  });

  it("keeps the texts and shows the failure when the update is refused", async () => {
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 2, estimated: false }));
    fake.on("update_many", () => {
      throw { code: "docs.badUpdate", params: {}, detail: null };
    });
    fake.on("parse_pipeline_stages", ({ pipeline }) => read(pipeline));
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="" onClose={onClose} onSuccess={() => undefined} />);
    expect(screen.getByRole("textbox", { name: "Filter" })).toHaveValue("{}");
    const user = userEvent.setup();
    await user.clear(screen.getByRole("textbox", { name: "Update" }));
    await user.type(screen.getByRole("textbox", { name: "Update" }), "{{ $set: {{ done: true } }");
    const run = await screen.findByRole("button", { name: "Update 2" }, { timeout: 2000 });
    await user.click(run);
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("textbox", { name: "Filter" })).toHaveValue("{}");
  });

  it("shows the update's progress against the count, and Stop ends it with what was done", async () => {
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 1200, estimated: false }));
    fake.on("parse_pipeline_stages", ({ pipeline }) => read(pipeline));
    let stopUpdate: (failure: unknown) => void = () => undefined;
    fake.on("update_many", () => new Promise((_resolve, reject) => (stopUpdate = reject)));
    fake.on("cancel_job", () => true);
    const onSuccess = vi.fn();
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="" onClose={onClose} onSuccess={onSuccess} />);
    const user = userEvent.setup();
    await user.clear(screen.getByRole("textbox", { name: "Update" }));
    await user.type(screen.getByRole("textbox", { name: "Update" }), "{{ $set: {{ done: true } }");
    const run = await screen.findByRole("button", { name: "Update 1,200" }, { timeout: 2000 });
    await waitFor(() => expect(run).toBeEnabled(), { timeout: 2000 });
    await user.click(run);
    // Before the first batch the bar counts from 0 against the count shown.
    expect(await screen.findByTestId("job-progress")).toHaveTextContent("0 documents of 1,200");
    const [call] = fake.callsOf("update_many");
    const jobId = call!.jobId!;
    act(() => fake.emit("job-progress", { jobId, processed: 300, total: null, failed: 0, waiting: null }));
    expect(screen.getByTestId("job-progress")).toHaveTextContent("300 documents of 1,200");
    expect(screen.getByTestId("job-progress")).toHaveTextContent("25%");
    // Another job's records are not this update's.
    act(() => fake.emit("job-progress", { jobId: "other", processed: 900, total: 900, failed: 0, waiting: null }));
    expect(screen.getByTestId("job-progress")).toHaveTextContent("300 documents of 1,200");

    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId }]);
    expect(screen.getByRole("button", { name: "Stopping…" })).toBeDisabled();
    await act(async () =>
      stopUpdate({ code: "job.cancelled", params: { matched: "300", modified: "280" }, detail: null }),
    );
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSuccess).toHaveBeenCalled();
    expect(useAppStore.getState().toasts.map((t) => t.message)).toContain(
      "Update stopped: 300 matched, 280 modified before the stop stay updated",
    );
  });

  it("stops the running update when the dialog is closed, rather than leave it unseen", async () => {
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 5, estimated: false }));
    fake.on("parse_pipeline_stages", ({ pipeline }) => read(pipeline));
    fake.on("update_many", () => new Promise(() => undefined));
    fake.on("cancel_job", () => true);
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="" onClose={onClose} onSuccess={() => undefined} />);
    const user = userEvent.setup();
    await user.clear(screen.getByRole("textbox", { name: "Update" }));
    await user.type(screen.getByRole("textbox", { name: "Update" }), "{{ $set: {{ done: true } }");
    const run = await screen.findByRole("button", { name: "Update 5" }, { timeout: 2000 });
    await waitFor(() => expect(run).toBeEnabled(), { timeout: 2000 });
    await user.click(run);
    await screen.findByTestId("job-progress");
    await user.keyboard("{Escape}");
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId: fake.callsOf("update_many")[0]!.jobId }]);
    expect(onClose).not.toHaveBeenCalled();
  });
});
