import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { StagePreview } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { AggregationView } from "./AggregationView";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

// Document cards are drawn by their own tests; here a stand-in keeps a run of 1000 documents quick.
vi.mock("../documents/DocumentListView", () => ({
  DocumentListView: ({ docs }: { docs: readonly unknown[] }) => <div data-testid="doc-list">{docs.length}</div>,
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };

const doc = (n: number) => ({ _id: { $numberInt: String(n) }, n: { $numberInt: String(n) } });
const preview = (docs: number, extra: Partial<StagePreview> = {}): StagePreview => ({
  docs: Array.from({ length: docs }, (_, i) => doc(i)),
  error: null,
  skipped: false,
  elapsedMs: 2,
  ...extra,
});

function show(fake: FakeBridge) {
  render(
    <>
      <AggregationView tabId="t1" ns={ns} />
      <ConfirmDialog />
    </>,
  );
  return { fake, user: userEvent.setup() };
}

function answerPreviews(fake: FakeBridge) {
  fake.on("preview_stages", ({ stages }) =>
    stages.map((stage) =>
      stage === null
        ? preview(0, { skipped: true })
        : stage.includes("$out")
          ? preview(0, { skipped: true })
          : preview(2),
    ),
  );
}

beforeEach(() => localStorage.clear());

describe("aggregation view", () => {
  it("previews the first $match card by itself and sends null for a disabled card", async () => {
    const fake = installFakeBridge();
    answerPreviews(fake);
    fake.on("run_aggregation", () => ({ docs: [doc(1), doc(2), doc(3)], elapsedMs: 1 }));
    const { user } = show(fake);
    await waitFor(() => expect(fake.callsOf("preview_stages")).toHaveLength(1), { timeout: 3000 });
    expect(fake.callsOf("preview_stages")[0]).toEqual({
      ...ns,
      stages: ['{ $match: {\n  field: "value"\n} }'],
      sampleSize: 10,
    });
    expect(fake.callsOf("run_aggregation")[0]).toEqual({ ...ns, pipeline: "[]", options: { previewLimit: 10 } });
    expect(await screen.findByText("Input documents (sample of 3)")).toBeInTheDocument();
    expect(await screen.findByTestId("preview-count")).toHaveTextContent("2 docs in sample");

    await user.click(screen.getByRole("button", { name: "stage" }));
    const cards = screen.getAllByTestId("stage-card");
    expect(cards).toHaveLength(2);
    await user.click(within(cards[0]!).getByRole("checkbox"));
    await waitFor(() => expect(fake.callsOf("preview_stages").at(-1)?.stages).toEqual([null, expect.any(String)]), {
      timeout: 3000,
    });
    expect(await within(cards[0]!).findByText("Stage disabled — skipped when running.")).toBeInTheDocument();
    expect(screen.getByText("1 active stage")).toBeInTheDocument();
  });

  it("asks before running a $out typed in text mode and runs it without a preview limit", async () => {
    const fake = installFakeBridge();
    answerPreviews(fake);
    fake.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    fake.on("parse_pipeline_stages", ({ pipeline }) =>
      pipeline.includes("$out") ? [{ $match: {} }, { $out: "copy" }] : [{ $match: {} }],
    );
    const { user } = show(fake);
    await user.click(screen.getByRole("button", { name: "Text mode" }));
    const editor = screen.getByRole("textbox", { name: "Text mode" });
    await user.clear(editor);
    await user.click(editor);
    await user.paste('[{ $match: {} }, { $out: "copy" }]');
    await user.click(screen.getByRole("button", { name: "Run" }));
    const dialog = await screen.findByTestId("confirm-dialog", undefined, { timeout: 3000 });
    expect(dialog).toHaveTextContent("Run pipeline with writes");
    const question = within(dialog).getByText(/what is \d+ \+ \d+/).textContent!;
    const [a, b] = question.match(/\d+/g)!.map(Number);
    await user.type(within(dialog).getByRole("textbox"), String(a! + b!));
    await user.click(within(dialog).getByRole("button", { name: "Run" }));
    await waitFor(() =>
      expect(fake.callsOf("run_aggregation").at(-1)).toEqual({
        ...ns,
        pipeline: '[{ $match: {} }, { $out: "copy" }]',
        options: { allowDiskUse: true },
      }),
    );
    expect(await screen.findByText("The pipeline returned no documents")).toBeInTheDocument();
  });

  it("stays in text mode when a stage has two operators", async () => {
    const fake = installFakeBridge();
    answerPreviews(fake);
    fake.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    fake.on("parse_pipeline_stages", () => [{ $match: {}, $limit: 1 }]);
    const { user } = show(fake);
    await user.click(screen.getByRole("button", { name: "Text mode" }));
    await user.click(screen.getByRole("button", { name: "Stage mode" }));
    expect(await screen.findByText("Each stage must have exactly one operator")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Text mode" })).toBeInTheDocument();
    // Saving the text that does not parse shows the same reason instead of saving old cards.
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.queryByTestId("agg-save")).not.toBeInTheDocument();
  });

  it.each([
    [1000, "1,000 documents (showing the first 1,000)"],
    [999, "999 documents ·"],
  ])("a run of %i documents notes the cap only at 1000", async (count, text) => {
    const fake = installFakeBridge();
    answerPreviews(fake);
    fake.on("run_aggregation", ({ pipeline }) => ({
      docs: pipeline === "[]" ? [] : Array.from({ length: count }, (_, i) => doc(i)),
      elapsedMs: 3,
    }));
    const { user } = show(fake);
    await user.click(screen.getByRole("button", { name: "Run" }));
    const line = await screen.findByTestId("agg-result-count");
    expect(line).toHaveTextContent(text);
    if (count === 999) expect(line).not.toHaveTextContent("showing");
    const runs = fake.callsOf("run_aggregation").filter((call) => call.pipeline !== "[]");
    expect(runs.map((call) => call.options)).toEqual([{ allowDiskUse: true, previewLimit: 1000 }]);
    await user.click(screen.getByRole("button", { name: "← Back to pipeline" }));
    expect(screen.getAllByTestId("stage-card")).toHaveLength(1);
  });

  it("saves under a trimmed name and opens it again", async () => {
    const fake = installFakeBridge();
    answerPreviews(fake);
    fake.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    const { user } = show(fake);
    await user.selectOptions(screen.getByRole("combobox", { name: "1" }), "$group");
    await user.click(screen.getByRole("button", { name: "Save" }));
    const dialog = screen.getByTestId("agg-save");
    await user.type(within(dialog).getByRole("textbox"), "  totals  {Enter}");
    expect(JSON.parse(localStorage.getItem("msgt.pipelines.shop.orders")!)[0].name).toBe("totals");
    await user.click(screen.getByRole("button", { name: "Remove stage" }));
    expect(screen.getByRole("combobox", { name: "1" })).toHaveValue("$match");
    await user.click(screen.getByRole("button", { name: "Open" }));
    // A plain click: the simulated pointer leaves the menu's box on its way, which closes the menu.
    fireEvent.click(screen.getByRole("menuitem", { name: /totals/ }));
    expect(screen.getByRole("combobox", { name: "1" })).toHaveValue("$group");
  });
});
