import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { ExplainDialog } from "./ExplainDialog";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };

// A reply in the form MongoDB 7 gives for explain of a find with an index
// and an in-memory sort (the test server gives no plan), cut to what is read.
const reply = {
  queryPlanner: {
    winningPlan: {
      stage: "SORT",
      sortPattern: { n: -1 },
      inputStage: {
        stage: "FETCH",
        filter: { item: { $regex: "<b>" } },
        inputStage: { stage: "IXSCAN", indexName: "qty_1", keyPattern: { qty: 1 }, direction: "forward" },
      },
    },
  },
  executionStats: { nReturned: 2, executionTimeMillis: 3, totalKeysExamined: 40, totalDocsExamined: 40 },
};

describe("explain dialog", () => {
  it("reads figures, notes and the plan tree of a find", async () => {
    const fake = installFakeBridge();
    fake.on("explain_find", () => reply);
    render(<ExplainDialog ns={ns} query={{ filter: "{qty: {$gt: 1}}" }} onClose={() => undefined} />);
    const dialog = screen.getByTestId("explain-dialog");
    expect(await within(dialog).findByText("Winning plan")).toBeInTheDocument();
    expect(fake.callsOf("explain_find")).toEqual([{ ...ns, query: { filter: "{qty: {$gt: 1}}" } }]);
    expect(dialog).toHaveTextContent("Returned2");
    expect(dialog).toHaveTextContent("Time3 ms");
    const notes = within(dialog)
      .getAllByRole("listitem")
      .map((item) => item.textContent);
    expect(notes).toEqual([
      "Uses index: qty_1",
      "In-memory sort (SORT): an index on the sort fields would avoid it.",
      "20 documents examined per document returned — the filter is not very selective for the index used.",
    ]);
    const nodes = within(dialog).getAllByTestId("plan-node");
    expect(nodes.map((node) => node.querySelector(".badge")?.textContent)).toEqual(["SORT", "FETCH", "IXSCAN"]);
    expect(nodes[1]).toHaveTextContent('filter: {"item":{"$regex":"<b>"}}');
    expect(nodes[2]).toHaveTextContent('qty_1forwardkey: {"qty":1}');
    expect(document.querySelector("b")).toBeNull();

    await userEvent.setup().click(within(dialog).getByRole("radio", { name: "Raw" }));
    const raw = within(dialog).getByRole("textbox", { name: "Raw" }) as HTMLTextAreaElement;
    expect(raw.value).toContain('stage: "IXSCAN"');
  });

  it("shows a refusal in its error box and stays open", async () => {
    const fake = installFakeBridge();
    fake.on("explain_find", () => {
      throw { code: "parse.expectedChar", params: { expected: "}", found: ")", line: "1", col: "7" }, detail: null };
    });
    render(<ExplainDialog ns={ns} query={{ filter: "{a: 1)" }} onClose={() => undefined} />);
    expect(await screen.findByRole("alert")).toHaveTextContent("(line 1, column 7)");
    expect(screen.getByTestId("explain-dialog")).toBeInTheDocument();
  });
});
