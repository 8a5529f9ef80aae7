import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";

import type { ApprovalCall } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { CopilotPanel } from "./CopilotPanel";
import { useCopilotStore } from "./store";
import { settingsView, toolItem, turnChannel } from "./testRecords";

const longFilter = `{ note: '${"p".repeat(900)}', status: 'A' }`;

function call(overrides: Partial<ApprovalCall> = {}): ApprovalCall {
  return {
    tool: "update_documents",
    connection: { id: "c2", name: "Billing", host: "db2.example:27017" },
    onScreen: false,
    database: "shop",
    collection: "orders",
    arguments: [
      { name: "filter", value: longFilter },
      { name: "update", value: "{ $set: { paid: true } }" },
      { name: "multi", value: "true" },
    ],
    ...overrides,
  };
}

function setUp() {
  const fake = installFakeBridge();
  fake.on("ai_settings", () => settingsView());
  fake.on("ai_approve", () => null);
  fake.on("ai_send", () => "chat-1");
  useAppStore.setState({
    connections: [{ connId: "c1", name: "Local", server: {} as never }],
    tabs: [{ id: "tab1", kind: "collection", connId: "c1", db: "shop", coll: "orders", nonce: 1 }],
    activeTabId: "tab1",
  });
  return fake;
}

beforeEach(() => {
  useCopilotStore.setState({ open: true, width: 400, pendingPrompt: null });
});

describe("approval card", () => {
  it("shows the whole call of the copilot: connection, namespace and every argument uncut", async () => {
    const fake = setUp();
    render(<CopilotPanel />);
    await userEvent.type(
      screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" }),
      "mark them paid{Enter}",
    );
    const send = turnChannel(fake);
    await send(0, { type: "chat", id: "chat-1", title: "t" });
    await send(1, { type: "tool", item: toolItem({ id: "t1", tool: "update_documents" }) });
    await send(2, { type: "approval", requestId: "r1", toolId: "t1", call: call() });

    const card = screen.getByTestId("copilot-call");
    expect(within(card).getByTestId("copilot-call-connection")).toHaveTextContent(
      "Billing (db2.example:27017) — Not the connection on screen",
    );
    expect(card).toHaveTextContent("shop");
    expect(card).toHaveTextContent("orders");
    const values = within(card)
      .getAllByTestId("copilot-call-argument")
      .map((row) => row.querySelector("pre")?.textContent);
    expect(values).toEqual([longFilter, "{ $set: { paid: true } }", "true"]);

    await userEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "r1", approved: true }]);
    await send(3, { type: "tool", item: toolItem({ id: "t1", tool: "update_documents", status: "running" }) });
    expect(screen.queryByTestId("copilot-call")).not.toBeInTheDocument();
  });

  it("shows an agent's call through the MCP endpoint, with the count of a long insert", async () => {
    const fake = setUp();
    render(<CopilotPanel />);
    await screen.findByText("openai · gpt-5.5");
    const item = toolItem({ id: "m1", source: "mcp", tool: "insert_documents" });
    const inserted = call({
      tool: "insert_documents",
      onScreen: true,
      connection: { id: "c1", name: "Local", host: "localhost:27017" },
      arguments: [{ name: "documents", value: '[{ "n": 0 }, { "n": 1 }, { "n": 2 }]', count: 50 }],
    });
    await act(async () => {
      fake.emit("agent-activity", { item });
      fake.emit("agent-approval", { requestId: "m-r1", item, call: inserted });
    });
    const card = within(screen.getByTestId("copilot-mcp")).getByTestId("copilot-call");
    expect(within(card).getByTestId("copilot-call-connection")).toHaveTextContent("Local (localhost:27017)");
    expect(card).not.toHaveTextContent("Not the connection on screen");
    expect(card).toHaveTextContent("50 documents, all shown");
    await userEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "m-r1", approved: false }]);
  });

  it("shows every invisible and control character of a value, a name and the summary as an escape", async () => {
    const fake = setUp();
    render(<CopilotPanel />);
    await screen.findByText("openai · gpt-5.5");
    // A comment that reads as a narrow filter, reversed by a bidirectional override.
    const filter = "{/* \u202E {_id: 1} \u2066 */}";
    const item = toolItem({ id: "m3", source: "mcp", tool: "update_documents", summary: `shop.orders: ${filter}` });
    await act(async () => {
      fake.emit("agent-activity", { item });
      fake.emit("agent-approval", {
        requestId: "m-r3",
        item,
        call: call({
          database: "sh\u200Bop",
          arguments: [
            { name: "filter", value: filter },
            { name: "update", value: "{ $set: { a: '\u0007\u00AD\u2028\u061C\uFEFF' } }\n\tnext" },
          ],
        }),
      });
    });
    const mcp = screen.getByTestId("copilot-mcp");
    const card = within(mcp).getByTestId("copilot-call");
    const values = within(card)
      .getAllByTestId("copilot-call-argument")
      .map((row) => row.querySelector("pre")?.textContent);
    expect(values).toEqual([
      "{/* <U+202E> {_id: 1} <U+2066> */}",
      "{ $set: { a: '<U+0007><U+00AD><U+2028><U+061C><U+FEFF>' } }\n\tnext",
    ]);
    expect(card).toHaveTextContent("sh<U+200B>op");
    expect(mcp).toHaveTextContent("shop.orders: {/* <U+202E> {_id: 1} <U+2066> */}");
    expect(mcp.textContent ?? "").not.toMatch(/[\u202E\u2066\u200B]/u);
    await userEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "m-r3", approved: false }]);
  });

  it("says when no open connection was chosen", async () => {
    const fake = setUp();
    render(<CopilotPanel />);
    await screen.findByText("openai · gpt-5.5");
    const item = toolItem({ id: "m2", source: "mcp", tool: "find" });
    await act(async () => {
      fake.emit("agent-activity", { item });
      fake.emit("agent-approval", {
        requestId: "m-r2",
        item,
        call: call({ tool: "find", connection: null, database: null, collection: null, arguments: [] }),
      });
    });
    expect(screen.getByTestId("copilot-call-connection")).toHaveTextContent(
      "No open connection is chosen: the call will fail",
    );
  });
});
