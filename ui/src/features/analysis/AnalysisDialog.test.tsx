import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { Analysis, SlowOp } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ToastStack } from "../../components/ToastStack";
import { useCopilotStore } from "../copilot";
import { AnalysisDialog } from "./AnalysisDialog";
import { analysis, slowOp } from "./testRecords";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

function setUp(answers: (Analysis | Error)[], op: SlowOp = slowOp()) {
  const fake = installFakeBridge();
  let call = 0;
  fake.on("analyze_slow_op", () => {
    const answer = answers[Math.min(call++, answers.length - 1)]!;
    if (answer instanceof Error) throw { code: answer.message, params: {}, detail: null };
    return answer;
  });
  const onClose = vi.fn();
  render(
    <>
      <AnalysisDialog connId="c1" op={op} onClose={onClose} />
      <ConfirmDialog />
      <ToastStack />
    </>,
  );
  return { fake, onClose, user: userEvent.setup() };
}

const dialog = () => screen.getByTestId("analysis-dialog");

describe("slow-operation analysis dialog", () => {
  it("analyses a getMore on its originating command and shows verdict, figures, plan and findings", async () => {
    const origin = { aggregate: "orders", pipeline: [{ $match: { total: { $gt: 100 } } }] };
    const op = slowOp({ op: "getMore", command: { getMore: 7, collection: "orders" }, originatingCommand: origin });
    const { fake } = setUp([analysis({ planStages: ["COLLSCAN", "SORT", "FETCH"] })], op);
    expect(screen.getByText("Analyzing the plan and indexes…")).toBeInTheDocument();
    expect(await screen.findByText("Inefficient")).toHaveClass("badge-danger");
    expect(fake.callsOf("analyze_slow_op")).toEqual([
      {
        connId: "c1",
        ns: "shop.orders",
        command: origin,
        stats: {
          docsExamined: 1200,
          keysExamined: 0,
          nreturned: 100,
          planSummary: "COLLSCAN",
          hasSortStage: false,
          t: "2026-12-14T09:00:02.123Z",
        },
      },
    ]);
    expect(dialog()).toHaveTextContent("shop.ordersfind· 1,500 ms");
    expect(screen.getByText("Examined per returned").nextSibling).toHaveTextContent("12");
    expect(screen.getByText("Examined per returned").nextSibling).toHaveClass("danger");
    expect(screen.getByTestId("an-index-used")).toHaveTextContent("None — full collection scan (COLLSCAN)");
    expect(screen.getByText("SORT")).toHaveClass("badge-warn");
    expect(screen.getByText("FETCH")).toHaveClass("badge-info");
    const findings = within(screen.getByTestId("an-findings")).getAllByRole("listitem");
    expect(findings.map((f) => f.textContent)).toEqual([
      "No index was used: it read the whole collection (1,200 documents) to answer.",
      "Create the index { status: 1 } for this query.",
    ]);
    expect(screen.getByTestId("an-suggestion")).toHaveTextContent(
      'db.getCollection("orders").createIndex({ status: 1 }, { name: "status_1" })',
    );
    expect(screen.queryByText("Could not get the plan", { exact: false })).toBeNull();
  });

  it("shows the index used with its keys on one line, and a dash without one when not analysable", async () => {
    setUp([analysis({ verdict: "good", indexUsed: "status_1", indexUsedKeys: { status: 1, qty: -1 }, returned: 0 })]);
    expect(await screen.findByTestId("an-index-used")).toHaveTextContent("status_1 { status: 1, qty: -1 }");
    expect(screen.getByText("Examined per returned").nextSibling).toHaveTextContent("—");
    expect(screen.getByText("Efficient")).toHaveClass("badge-accent");
  });

  it("creates the suggested index after confirmation, then analyses again and offers no second creation", async () => {
    const existing = analysis({
      suggestion: { keys: '{"status":1}', name: "status_1", existing: "status_1", extends: null },
    });
    const { fake, user } = setUp([analysis(), existing]);
    fake.on("create_index", () => "status_1");
    await user.click(await screen.findByRole("button", { name: "Create index" }));
    const confirm = screen.getByTestId("confirm-dialog");
    expect(confirm).toHaveTextContent("Create the index { status: 1 } on shop.orders?");
    await user.click(within(confirm).getByRole("button", { name: "Create index" }));
    expect(
      await screen.findByText("Index status_1 created. New queries with this shape can use it now."),
    ).toBeVisible();
    expect(fake.callsOf("create_index")).toEqual([
      { connId: "c1", db: "shop", coll: "orders", keys: '{"status":1}', options: '{"name":"status_1"}' },
    ]);
    expect(await screen.findByText("An index that fits already exists: status_1")).toBeInTheDocument();
    expect(fake.callsOf("analyze_slow_op")).toHaveLength(2);
    expect(within(dialog()).queryByRole("button", { name: "Create index" })).toBeNull();
    expect(within(dialog()).getByRole("button", { name: "Copy command" })).toBeInTheDocument();
  });

  it("writes the suggested keys in shell style, quoting names the shell would not read bare", async () => {
    const { fake, user } = setUp([
      analysis({
        coll: "order items",
        suggestion: {
          keys: '{"status":1,"customer.city":-1,"loc":"2dsphere"}',
          name: "status_1_customer.city_-1_loc_2dsphere",
          existing: null,
          extends: "status_1",
        },
      }),
    ]);
    fake.on("create_index", () => "status_1_customer.city_-1_loc_2dsphere");
    const command =
      'db.getCollection("order items").createIndex({ status: 1, "customer.city": -1, loc: "2dsphere" }, { name: "status_1_customer.city_-1_loc_2dsphere" })';
    expect(await screen.findByTestId("an-suggestion")).toHaveTextContent(command);
    expect(screen.getByText("Replaces/extends the index status_1")).toHaveClass("warn");
    await user.click(screen.getByRole("button", { name: "Create index" }));
    expect(screen.getByTestId("confirm-dialog")).toHaveTextContent(
      'Create the index { status: 1, "customer.city": -1, loc: "2dsphere" } on shop.order items?',
    );
    await user.click(within(screen.getByTestId("confirm-dialog")).getByRole("button", { name: "Create index" }));
    await screen.findByText(/^Index status_1_customer.city_-1_loc_2dsphere created/);
    // The back end gets the keys exactly as it sent them.
    expect(fake.callsOf("create_index")[0]?.keys).toBe('{"status":1,"customer.city":-1,"loc":"2dsphere"}');
  });

  it("keeps the analysis when creation fails and does not analyse again", async () => {
    const { fake, user } = setUp([analysis()]);
    fake.on("create_index", () => {
      throw { code: "mongo.network", params: {}, detail: null };
    });
    await user.click(await screen.findByRole("button", { name: "Create index" }));
    await user.click(within(screen.getByTestId("confirm-dialog")).getByRole("button", { name: "Create index" }));
    const toast = await screen.findByText("Network error while talking to MongoDB");
    expect(toast.closest(".toast")).toHaveClass("toast-error");
    expect(fake.callsOf("analyze_slow_op")).toHaveLength(1);
    expect(within(dialog()).getByRole("button", { name: "Create index" })).toBeEnabled();
  });

  it("shows a failed analysis in its error box, and a failed explain beside the logged figures", async () => {
    setUp([new Error("an.badCommand")]);
    expect(await within(dialog()).findByRole("alert")).toHaveTextContent(
      "The slow operation's command cannot be analyzed",
    );
    expect(screen.queryByText("Analyzing the plan and indexes…")).toBeNull();
  });

  it("shows an explain failure as a note while keeping the rest", async () => {
    setUp([
      analysis({ explain: null, explainError: { code: "mongo.unauthorized", params: {}, detail: "not allowed" } }),
    ]);
    expect(await within(dialog()).findByRole("alert")).toHaveTextContent(
      /^Could not get the plan; the analysis used only the logged numbers: /,
    );
    expect(screen.getByText("Inefficient")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Show explain" })).toBeNull();
  });

  it("toggles the plan, copies the command and hands the case to the copilot", async () => {
    useCopilotStore.setState({ open: false, pendingPrompt: null });
    const { fake, onClose, user } = setUp([analysis()]);
    fake.on("plugin:clipboard-manager|write_text", () => null);
    await user.click(await screen.findByRole("button", { name: "Show explain" }));
    expect(screen.getAllByTestId("plan-node")[0]).toHaveTextContent("COLLSCAN");
    await user.click(screen.getByRole("button", { name: "Hide explain" }));
    expect(screen.queryByTestId("plan-node")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Copy command" }));
    expect(await screen.findByText("Command copied")).toBeInTheDocument();
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([
      { text: 'db.getCollection("orders").createIndex({ status: 1 }, { name: "status_1" })' },
    ]);

    await user.click(screen.getByRole("button", { name: "Ask the copilot" }));
    expect(onClose).toHaveBeenCalled();
    const asked = useCopilotStore.getState();
    expect(asked.open).toBe(true);
    expect(asked.pendingPrompt).toContain("Namespace: shop.orders\nOperation: find\nDuration: 1500 ms\nPlan: COLLSCAN");
    expect(asked.pendingPrompt).toContain("Docs examined: 1,200 · keys examined: 0 · returned: 100");
    expect(asked.pendingPrompt).toContain('```js\n{\n  find: "orders",\n  filter: {\n    status: "open"\n  }\n}\n```');
    expect(asked.pendingPrompt).toContain("Automatic diagnosis: No index was used");
  });

  it("renders server texts as text, never as markup", async () => {
    const markup = '<img src=x onerror="alert(1)">';
    setUp([
      analysis({
        findings: [{ code: "an.usesIndex", severity: "good", params: { name: markup } }],
        explainError: { code: "mongo", params: {}, detail: markup },
        suggestion: { keys: "{ a: 1 }", name: markup, existing: markup, extends: null },
      }),
    ]);
    expect(await screen.findByText(`Used the index ${markup}.`)).toBeInTheDocument();
    expect(screen.getByText(`An index that fits already exists: ${markup}`)).toBeInTheDocument();
    expect(dialog().querySelector("img")).toBeNull();
  });
});
