import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ChatHead, Conversation } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { useAppStore } from "../../state/app";
import { deferred } from "../../test/deferred";
import { CopilotPanel } from "./CopilotPanel";
import { useCopilotStore } from "./store";
import { sizedBox, startPageLayout, stopPageLayout } from "./testLayout";
import { settingsView, toolItem, turnChannel } from "./testRecords";

function setUp(view = settingsView()): FakeBridge {
  const fake = installFakeBridge();
  fake.on("ai_settings", () => view);
  fake.on("ai_approve", () => null);
  fake.on("ai_stop", () => null);
  useAppStore.setState({
    connections: [{ connId: "c1", name: "Local", server: {} as never }],
    tabs: [{ id: "tab1", kind: "collection", connId: "c1", db: "shop", coll: "orders", nonce: 1 }],
    activeTabId: "tab1",
  });
  return fake;
}

async function ask(text: string) {
  const field = screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
  await userEvent.type(field, `${text}{Enter}`);
}

const composerField = () => screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
const replies = () => screen.queryAllByTestId("copilot-reply").map((node) => node.textContent);

/**
 * The panel with a question asked whose turn goes on, its conversation in a
 * box of made-up sizes shown at its end; `send` sends the turn's messages.
 */
async function askedAtEnd() {
  const fake = setUp();
  fake.on("ai_send", () => new Promise(() => undefined));
  render(<CopilotPanel />);
  const box = screen.getByTestId("copilot-conversation");
  const size = { height: 1000, client: 100 };
  const reads = sizedBox(box, size);
  await ask("question");
  await waitFor(() => expect(box.scrollTop).toBe(1000));
  return { box, size, reads, send: turnChannel(fake) };
}

/** The box scrolled to its start, not by the panel; then the answer grows (`grown`) by a first message. */
async function fromStart(box: HTMLElement, grown: () => void, send: ReturnType<typeof turnChannel>) {
  box.scrollTop = 0;
  fireEvent.scroll(box);
  grown();
  await send(0, { type: "text", text: "more" });
  await waitFor(() => expect(replies()).toEqual(["more"]));
}

afterEach(() => {
  stopPageLayout();
});

beforeEach(() => {
  startPageLayout();
  useCopilotStore.setState({ open: true, width: 400, pendingPrompt: null, draft: "", mcpItems: [], mcpApprovals: {} });
});

describe("copilot panel", () => {
  it("sends the trimmed text with the language and shows the stream in index order", async () => {
    const fake = setUp();
    const sent = deferred<string>();
    fake.on("ai_send", () => sent.promise);
    render(<CopilotPanel />);
    expect(await screen.findByText("openai · gpt-5.5")).toBeInTheDocument();
    expect(screen.getByText("Local › shop.orders")).toBeInTheDocument();

    await ask("  count the orders  ");
    expect(fake.callsOf("ai_send")).toEqual([
      expect.objectContaining({ chatId: null, text: "count the orders", lang: "en" }),
    ]);
    expect(screen.getByTestId("copilot-user")).toHaveTextContent("count the orders");
    expect(screen.getByTestId("copilot-busy")).toHaveTextContent("Thinking…");

    const send = turnChannel(fake);
    // Messages that arrive early wait for the ones before them.
    await send(3, { type: "text", text: "lo" });
    await send(2, { type: "text", text: "Hel" });
    expect(replies()).toEqual([]);
    await send(0, { type: "chat", id: "chat-1", title: "count the orders" });
    // An empty piece makes no reply of its own.
    await send(1, { type: "text", text: "" });
    // Pieces of a reply are shown once a frame.
    await waitFor(() => expect(replies()).toEqual(["Hello"]));
    await send(4, { type: "tool", item: toolItem({ tool: "count", status: "running" }) });
    await send(5, { type: "tool", item: toolItem({ tool: "count", status: "done", output: "42" }) });
    await send(6, { type: "text", text: "There are **42** orders." });
    await waitFor(() => expect(replies()).toEqual(["Hello", "There are 42 orders."]));
    expect(screen.getAllByTestId("copilot-tool")).toHaveLength(1);
    expect(screen.getByTestId("copilot-tool")).toHaveAttribute("data-status", "done");
    await act(async () => sent.resolve("chat-1"));
    await send(7, { type: "done" });
    expect(screen.queryByTestId("copilot-busy")).not.toBeInTheDocument();

    // A reply is copied as its raw text.
    fake.on("plugin:clipboard-manager|write_text", () => null);
    await userEvent.click(screen.getAllByRole("button", { name: "Copy reply" })[1]!);
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "There are **42** orders." }]);

    // The next message goes to the same chat.
    fake.on("ai_send", () => "chat-1");
    await ask("and yesterday?");
    expect(fake.callsOf("ai_send")[1]).toMatchObject({ chatId: "chat-1", text: "and yesterday?" });
  });

  it("ignores a blank text and a send while busy; Shift+Enter breaks the line", async () => {
    const fake = setUp();
    fake.on("ai_send", () => new Promise<string>(() => undefined));
    render(<CopilotPanel />);
    await ask("   ");
    expect(fake.callsOf("ai_send")).toEqual([]);
    expect(screen.getByRole("button", { name: "Send (Enter)" })).toBeDisabled();
    const field = screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
    await userEvent.type(field, "one{Shift>}{Enter}{/Shift}two{Enter}");
    expect(fake.callsOf("ai_send")).toEqual([expect.objectContaining({ text: "one\ntwo" })]);
    await ask("again");
    expect(fake.callsOf("ai_send")).toHaveLength(1);
  });

  it("leaves an Enter that confirms an input method's text to the input method", async () => {
    const fake = setUp();
    fake.on("ai_send", () => new Promise<string>(() => undefined));
    render(<CopilotPanel />);
    const field = screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
    await userEvent.type(field, "查询");
    fireEvent.keyDown(field, { key: "Enter", isComposing: true });
    // WebKit's form of the same key: the composition has ended, the key code tells.
    fireEvent.keyDown(field, { key: "Enter", keyCode: 229 });
    expect(fake.callsOf("ai_send")).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter", keyCode: 13 });
    expect(fake.callsOf("ai_send")).toEqual([expect.objectContaining({ text: "查询" })]);
  });

  it("asks for approval in the conversation and answers approve and deny", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-1");
    render(<CopilotPanel />);
    await ask("find the big orders");
    const send = turnChannel(fake);
    await send(0, { type: "chat", id: "chat-1", title: "t" });
    await send(1, { type: "tool", item: toolItem({ id: "t1", tool: "find" }) });
    await send(2, { type: "approval", requestId: "r1", toolId: "t1" });
    expect(screen.getByTestId("copilot-busy")).toHaveTextContent("Waiting for your approval…");
    await userEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "r1", approved: true }]);
    // The buttons go away; the user goes on typing in the message field.
    expect(composerField()).toHaveFocus();

    await send(3, { type: "tool", item: toolItem({ id: "t1", tool: "find", status: "running" }) });
    expect(screen.queryByText("Approve this action?")).not.toBeInTheDocument();
    expect(screen.getByTestId("copilot-busy")).toHaveTextContent("Thinking…");

    await send(4, { type: "tool", item: toolItem({ id: "t2", tool: "insert_documents" }) });
    await send(5, { type: "approval", requestId: "r2", toolId: "t2" });
    await userEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(fake.callsOf("ai_approve")).toEqual([
      { requestId: "r1", approved: true },
      { requestId: "r2", approved: false },
    ]);
    expect(composerField()).toHaveFocus();
    await send(6, { type: "tool", item: toolItem({ id: "t2", tool: "insert_documents", status: "denied" }) });
    expect(screen.getAllByTestId("copilot-tool").map((card) => card.dataset["status"])).toEqual(["running", "denied"]);
  });

  it("stops the running turn, which goes on until its end", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-9");
    render(<CopilotPanel />);
    await ask("a long question");
    const send = turnChannel(fake);
    await send(0, { type: "chat", id: "chat-9", title: "t" });
    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(fake.callsOf("ai_stop")).toEqual([{ chatId: "chat-9" }]);
    expect(screen.getByTestId("copilot-busy")).toBeInTheDocument();
    await send(1, { type: "text", text: "half an ans" });
    await send(2, { type: "done" });
    // The end waits behind the text before it, shown at the next frame.
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop" })).not.toBeInTheDocument());
    // The answer says that it was stopped; an answer that ends by itself does not.
    expect(replies()).toEqual(["half an ans"]);
    expect(screen.getByTestId("copilot-stopped")).toHaveTextContent("stopped");
    fake.on("ai_send", () => "chat-9");
    await ask("again");
    const next = turnChannel(fake, 1);
    await next(0, { type: "text", text: "whole" });
    await next(1, { type: "done" });
    await waitFor(() => expect(replies()).toEqual(["half an ans", "whole"]));
    expect(screen.getAllByTestId("copilot-stopped")).toHaveLength(1);
  });

  it("opens a chat from the history and drops the messages of the turn that was running", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-new");
    const heads: ChatHead[] = [
      { id: "old", title: "Orders by month", updated: 1_700_000_000, context: "shop.orders", items: 3 },
    ];
    fake.on("ai_chats", () => heads);
    fake.on("ai_chat", ({ id }) => ({
      id,
      title: "Orders by month",
      items: [
        { kind: "user", text: "group by month" },
        { kind: "tool", ...toolItem({ id: "x", tool: "aggregate", status: "done", output: "[]" }) },
        { kind: "assistant", text: "Here is the pipeline." },
      ],
    }));
    render(<CopilotPanel />);
    await ask("something else");
    const send = turnChannel(fake);

    await userEvent.click(screen.getByRole("button", { name: "History" }));
    const history = await screen.findByTestId("copilot-history");
    expect(within(history).getByText(/shop\.orders · 3 items$/)).toBeInTheDocument();
    await userEvent.click(within(history).getByText("Orders by month"));
    expect(fake.callsOf("ai_chat")).toEqual([{ id: "old" }]);
    await waitFor(() => expect(screen.queryByTestId("copilot-history")).not.toBeInTheDocument());
    expect(screen.getByTestId("copilot-user")).toHaveTextContent("group by month");
    expect(replies()).toEqual(["Here is the pipeline."]);
    expect(screen.queryByTestId("copilot-busy")).not.toBeInTheDocument();
    expect(fake.callsOf("ai_stop")).toEqual([]);

    await send(0, { type: "text", text: "late text of the other turn" });
    expect(replies()).toEqual(["Here is the pipeline."]);

    fake.on("ai_send", () => "old");
    await ask("and by week?");
    expect(fake.callsOf("ai_send")[1]).toMatchObject({ chatId: "old" });
  });

  it("keeps the running turn when the chat to open cannot be read, and drops an answer that comes too late", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-1");
    fake.on("ai_chats", () => [{ id: "old", title: "Orders", updated: 1_700_000_000, context: null, items: 2 }]);
    fake.on("ai_chat", () => {
      throw { code: "io", params: {}, detail: "unreadable" };
    });
    render(<CopilotPanel />);
    await ask("first");
    const send = turnChannel(fake);
    await send(0, { type: "chat", id: "chat-1", title: "t" });
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    await userEvent.click(await screen.findByText("Orders"));
    await waitFor(() => expect(fake.callsOf("ai_chat")).toHaveLength(1));
    // The turn goes on in the panel and its end clears the busy state.
    await send(1, { type: "text", text: "still here" });
    await send(2, { type: "done" });
    await waitFor(() => expect(replies()).toEqual(["still here"]));
    expect(screen.queryByTestId("copilot-busy")).not.toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" })).toBeEnabled();

    // A chat that arrives after the user started a new one does not replace it.
    const slow = deferred<Conversation>();
    fake.on("ai_chat", () => slow.promise);
    await userEvent.click(await screen.findByText("Orders"));
    await userEvent.click(screen.getByRole("button", { name: "New chat" }));
    await act(async () => slow.resolve({ id: "old", title: "Orders", items: [{ kind: "user", text: "late" }] }));
    expect(screen.queryByTestId("copilot-user")).not.toBeInTheDocument();
    expect(screen.getByText("How can I help with your data?")).toBeInTheDocument();
  });

  it("deletes the current chat after confirmation and starts a new one", async () => {
    const fake = setUp();
    fake.on("ai_chats", () => [{ id: "old", title: "Orders", updated: 1_700_000_000, context: null, items: 2 }]);
    fake.on("ai_chat", () => ({ id: "old", title: "Orders", items: [{ kind: "user", text: "hi" }] }));
    fake.on("ai_delete_chat", () => null);
    render(
      <>
        <CopilotPanel />
        <ConfirmDialog />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    await userEvent.click(await screen.findByText("Orders"));
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    await userEvent.click(await screen.findByRole("button", { name: "Delete chat" }));
    expect(await screen.findByText('Delete "Orders"?')).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(fake.callsOf("ai_delete_chat")).toEqual([{ id: "old" }]));
    await waitFor(() => expect(screen.queryByTestId("copilot-user")).not.toBeInTheDocument());
    expect(fake.callsOf("ai_chats")).toHaveLength(3);
    expect(screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" })).toHaveFocus();
  });

  it("starting a new chat during a turn stops it and drops the rest of its messages", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-1");
    render(<CopilotPanel />);
    await ask("first");
    const send = turnChannel(fake);
    await send(0, { type: "chat", id: "chat-1", title: "t" });
    await userEvent.click(screen.getByRole("button", { name: "New chat" }));
    expect(fake.callsOf("ai_stop")).toEqual([{ chatId: "chat-1" }]);
    await send(1, { type: "text", text: "dropped" });
    await send(2, { type: "done" });
    expect(replies()).toEqual([]);
    expect(screen.getByText("How can I help with your data?")).toBeInTheDocument();
  });

  it("follows the reply to an example again after the user had scrolled up", async () => {
    const fake = setUp();
    fake.on("ai_send", () => "chat-1");
    render(<CopilotPanel />);
    const box = screen.getByTestId("copilot-conversation");
    sizedBox(box, { height: 1000, client: 100 });
    await ask("first");
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    box.scrollTop = 0;
    fireEvent.scroll(box);
    await userEvent.click(screen.getByRole("button", { name: "New chat" }));
    await userEvent.click(screen.getByRole("button", { name: "Analyze the slow operations and suggest indexes" }));
    await turnChannel(fake, 1)(0, { type: "text", text: "a long answer" });
    await waitFor(() => expect(box.scrollTop).toBe(1000));
  });

  it("follows the end while the page lays the reply out, and stops only when the user scrolls up", async () => {
    const { box, size, send } = await askedAtEnd();
    // Rows shown for the first time turn out taller than their estimate: the
    // scroll event of the panel's own jump leaves the end far below.
    size.height = 5000;
    fireEvent.scroll(box);
    await send(0, { type: "text", text: "more" });
    await waitFor(() => expect(box.scrollTop).toBe(5000));
    // The end moves again after the jump, with no change of the conversation: it is followed still.
    size.height = 5400;
    fireEvent.scroll(box);
    await waitFor(() => expect(box.scrollTop).toBe(5400));

    // The user's wheel upwards stops following.
    fireEvent.wheel(box, { deltaY: -100 });
    box.scrollTop = 2000;
    fireEvent.scroll(box);
    size.height = 6000;
    await send(1, { type: "text", text: " still more" });
    await waitFor(() => expect(replies()).toEqual(["more still more"]));
    expect(box.scrollTop).toBe(2000);
    // So does the scroll bar dragged with the pointer held; back near the end, it follows again.
    fireEvent.pointerDown(box);
    box.scrollTop = 5950;
    fireEvent.scroll(box);
    fireEvent.pointerUp(window);
    size.height = 7000;
    await send(2, { type: "text", text: "!" });
    await waitFor(() => expect(box.scrollTop).toBe(7000));
  });

  it("stops following for any scroll away from the end that the panel did not make: keys, a script, no wheel before", async () => {
    const { box, size, send } = await askedAtEnd();
    // Home pressed with the focus outside the conversation, or a script: the box moves, no key or wheel reaches it.
    await fromStart(box, () => (size.height = 2000), send);
    await send(1, { type: "text", text: " and more" });
    await waitFor(() => expect(replies()).toEqual(["more and more"]));
    expect(box.scrollTop).toBe(0);

    // A scroll whose event has not come yet when the page lays out what grew counts as the user's too.
    box.scrollTop = 1850;
    fireEvent.scroll(box);
    await send(2, { type: "text", text: "!" });
    await waitFor(() => expect(box.scrollTop).toBe(2000));
    box.scrollTop = 300;
    size.height = 2500;
    await send(3, { type: "text", text: "?" });
    await waitFor(() => expect(replies()).toEqual(["more and more!?"]));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(box.scrollTop).toBe(300);
    fireEvent.scroll(box);
    expect(box.scrollTop).toBe(300);

    // A click in it leaves the focus on it, where the keys scroll it, whatever part of it was clicked.
    await userEvent.click(screen.getByText("more and more!?"));
    expect(box).toHaveFocus();

    // Back within reach of the end, by keys, it follows again.
    box.scrollTop = 2380;
    fireEvent.scroll(box);
    size.height = 3000;
    await send(4, { type: "text", text: "." });
    await waitFor(() => expect(box.scrollTop).toBe(3000));
  });

  /**
   * The page's own scroll of the box to `to`, a few steps a frame apart, as
   * the page animates a key's scroll; `stepped` runs after the first step.
   */
  async function pageScroll(box: HTMLElement, to: number, stepped: () => void) {
    const from = box.scrollTop;
    for (let step = 1; step <= 4; step++) {
      box.scrollTop = from + ((to - from) * step) / 4;
      fireEvent.scroll(box);
      if (step === 1) stepped();
      await new Promise((resolve) => setTimeout(resolve, 16));
    }
  }

  it.each([
    ["End", (box: HTMLElement) => fireEvent.keyDown(box, { key: "End" })],
    ["Ctrl+End", (box: HTMLElement) => fireEvent.keyDown(box, { key: "End", ctrlKey: true })],
    [
      "a script's scroll to the end",
      (box: HTMLElement) => {
        box.scrollTop = box.scrollHeight - box.clientHeight;
        fireEvent.scroll(box);
        return false;
      },
    ],
  ])(
    "%s reaches the end at once though the parts it brings into view turn out taller than estimated",
    async (_, toEnd) => {
      const { box, size, send } = await askedAtEnd();
      // The user reads from the start while the answer grows far below.
      await fromStart(box, () => (size.height = 5000), send);
      expect(box.scrollTop).toBe(0);

      // The parts near the end, never laid out, count as high as an estimate;
      // laid out once the view comes to them, they are 1,600 px taller.
      const laidOut = () => {
        size.height = 6600;
      };
      const pageScrolls = toEnd(box);
      if (pageScrolls) await pageScroll(box, 5000 - size.client, laidOut);
      else laidOut();
      await waitFor(() => expect(size.height - box.scrollTop - size.client).toBeLessThanOrEqual(1));
      // And it follows the end from there.
      size.height = 7000;
      await send(1, { type: "text", text: "!" });
      await waitFor(() => expect(box.scrollTop).toBe(7000));
    },
  );

  it.each([
    ["Ctrl+Home", { key: "Home", ctrlKey: true }],
    ["Home", { key: "Home" }],
  ])("goes to the start at once with %s while the answer streams, and stays there", async (_, key) => {
    const { box, size, send } = await askedAtEnd();
    fireEvent.keyDown(box, key);
    expect(box.scrollTop).toBe(0);
    size.height = 1400;
    await send(0, { type: "text", text: "more" });
    await waitFor(() => expect(replies()).toEqual(["more"]));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(box.scrollTop).toBe(0);
  });

  it.each([
    ["PageUp", { key: "PageUp" }],
    ["ArrowUp", { key: "ArrowUp" }],
    ["Shift+Space", { key: " ", shiftKey: true }],
  ])("lets %s scroll up while the answer streams", async (_, key) => {
    const { box, size, send } = await askedAtEnd();
    box.scrollTop = size.height - size.client;
    fireEvent.scroll(box);
    // The key reaches the conversation; the page starts its scroll a frame
    // later, while the answer goes on growing: no jump to the end may come
    // first, which would stop the page's scroll before its first step.
    fireEvent.keyDown(box, key);
    size.height = 1400;
    await send(0, { type: "text", text: "more" });
    await waitFor(() => expect(replies()).toEqual(["more"]));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(box.scrollTop).toBe(900);
    await pageScroll(box, 0, () => (size.height = 1500));
    await send(1, { type: "text", text: " and more" });
    await waitFor(() => expect(replies()).toEqual(["more and more"]));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(box.scrollTop).toBe(0);
  });

  it("keeps following after a key that has nothing above to scroll to", async () => {
    const { box, size, send } = await askedAtEnd();
    Object.defineProperty(box, "scrollTop", { configurable: true, writable: true, value: 0 });
    size.height = 100;
    fireEvent.scroll(box);
    fireEvent.keyDown(box, { key: "PageUp" });
    size.height = 400;
    await send(0, { type: "text", text: "more" });
    await waitFor(() => expect(box.scrollTop).toBe(400));
  });

  it("opens a chat at its end though the user's wheel turned just before", async () => {
    const fake = setUp();
    fake.on("ai_chats", () => [{ id: "old", title: "Long", updated: 1_700_000_000, context: null, items: 2 }]);
    fake.on("ai_chat", ({ id }) => ({
      id,
      title: "Long",
      items: [
        { kind: "user", text: "a long answer" },
        { kind: "assistant", text: "many words" },
      ],
    }));
    render(<CopilotPanel />);
    const box = screen.getByTestId("copilot-conversation");
    const size = { height: 1000, client: 100 };
    sizedBox(box, size);
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    const history = await screen.findByTestId("copilot-history");
    fireEvent.wheel(box, { deltaY: 100 });
    await userEvent.click(within(history).getByText("Long"));
    await waitFor(() => expect(replies()).toEqual(["many words"]));
    // The page lays the answer out after the panel's jump, farther than the
    // end it jumped to: that scroll is the panel's, not the user's.
    size.height = 5000;
    fireEvent.scroll(box);
    await waitFor(() => expect(box.scrollTop).toBe(5000));
  });

  it("reads the conversation's height only when its end left the view, however many frames the reply grows", async () => {
    const { box, size, reads, send } = await askedAtEnd();
    // The reply grows frame after frame with its end in view: no layout is asked for.
    reads.height = 0;
    for (let index = 0; index < 20; index++) {
      await send(index, { type: "text", text: `word${index} ` });
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await waitFor(() => expect(replies()[0]).toContain("word19"));
    expect(reads.height).toBe(0);
    expect(box.scrollTop).toBe(1000);
    // The end leaves the view: one jump, which reads the height once.
    size.height = 3000;
    await waitFor(() => expect(box.scrollTop).toBe(3000));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(reads.height).toBe(1);
  });

  it("types without laying the panel out again while the text only grows", async () => {
    setUp();
    render(<CopilotPanel />);
    const field = composerField();
    const heights: string[] = [];
    const observer = new MutationObserver(() => heights.push(field.style.height));
    observer.observe(field, { attributes: true, attributeFilter: ["style"] });
    await userEvent.type(field, "a question");
    await Promise.resolve();
    expect(heights).toEqual([]);
    // A shorter text may need a lower field: it is measured again.
    await userEvent.type(field, "{Backspace}");
    await Promise.resolve();
    observer.disconnect();
    expect(heights).not.toEqual([]);
  });

  it("asks to delete a chat with the focus on Cancel", async () => {
    const fake = setUp();
    fake.on("ai_chats", () => [{ id: "old", title: "Orders", updated: 1_700_000_000, context: null, items: 2 }]);
    fake.on("ai_delete_chat", () => null);
    render(
      <>
        <CopilotPanel />
        <ConfirmDialog />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    await userEvent.click(await screen.findByRole("button", { name: "Delete chat" }));
    expect(await screen.findByText('Delete "Orders"?')).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    // Enter on the focused button keeps the chat.
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByText('Delete "Orders"?')).not.toBeInTheDocument());
    expect(fake.callsOf("ai_delete_chat")).toEqual([]);
  });

  it("shows a failed send and a failed turn as text", async () => {
    const fake = setUp();
    fake.on("ai_send", () => {
      throw { code: "ai.chatNotFound", params: {}, detail: "<img src=x onerror=alert(1)>" };
    });
    const { container } = render(<CopilotPanel />);
    await ask("hello");
    await waitFor(() => expect(replies()).toHaveLength(1));
    expect(replies()[0]).toContain("⚠️ Error:");
    expect(replies()[0]).toContain("<img src=x onerror=alert(1)>");
    expect(container.querySelector(".copilot-reply img")).toBeNull();
    expect(screen.queryByTestId("copilot-busy")).not.toBeInTheDocument();

    fake.on("ai_send", () => "c");
    await ask("again");
    const send = turnChannel(fake, 1);
    await send(0, {
      type: "error",
      error: { code: "ai.http", params: { provider: "OpenAI", status: "500" }, detail: "**x**" },
    });
    await send(1, { type: "done" });
    expect(replies()[1]).toContain("**x**");
  });
});
