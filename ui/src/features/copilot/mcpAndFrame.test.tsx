import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";

import type { SettingsView } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { ToastStack } from "../../components/ToastStack";
import { useAppStore } from "../../state/app";
import { CopilotButton } from "./CopilotButton";
import { CopilotPanel } from "./CopilotPanel";
import { useCopilotShortcut, useMcpFailureToast } from "./frameHooks";
import { clampWidth, OPEN_KEY, useCopilotStore } from "./store";
import { settingsView, toolItem } from "./testRecords";

beforeEach(() => {
  localStorage.clear();
  useCopilotStore.setState({ open: true, width: 400, pendingPrompt: null, draft: "", mcpItems: [], mcpApprovals: {} });
});

function panelWith(view: SettingsView = settingsView()) {
  const fake = installFakeBridge();
  fake.on("ai_settings", () => view);
  fake.on("ai_approve", () => null);
  render(<CopilotPanel />);
  return fake;
}

describe("external agents in the copilot panel", () => {
  it("shows their tool calls newest first, answers their approvals and clears the finished ones", async () => {
    const fake = panelWith();
    await screen.findByText("openai · gpt-5.5");
    await act(async () =>
      fake.emit("agent-approval", { requestId: "m-r1", item: toolItem({ id: "m1", source: "mcp" }) }),
    );
    expect(screen.queryByTestId("copilot-mcp")).not.toBeInTheDocument();
    await act(async () => {
      fake.emit("agent-activity", { item: toolItem({ id: "m1", source: "mcp", tool: "find" }) });
      fake.emit("agent-activity", { item: toolItem({ id: "m2", source: "mcp", tool: "count", status: "done" }) });
    });
    const section = screen.getByTestId("copilot-mcp");
    expect(within(section).getByText("· 1 waiting for you")).toBeInTheDocument();
    expect(
      within(section)
        .getAllByTestId("copilot-tool")
        .map((card) => card.dataset["status"]),
    ).toEqual(["done", "pending"]);
    expect(within(section).getAllByText("via MCP")).toHaveLength(2);
    await userEvent.click(within(section).getByRole("button", { name: "Approve" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "m-r1", approved: true }]);
    expect(within(section).queryByRole("button", { name: "Approve" })).not.toBeInTheDocument();

    await act(async () =>
      fake.emit("agent-activity", { item: toolItem({ id: "m1", source: "mcp", status: "running" }) }),
    );
    await userEvent.click(within(section).getByRole("button", { name: "clear finished" }));
    expect(
      within(section)
        .getAllByTestId("copilot-tool")
        .map((card) => card.dataset["status"]),
    ).toEqual(["running"]);
  });

  it("keeps the newest 50 calls", async () => {
    const fake = panelWith();
    await screen.findByText("openai · gpt-5.5");
    await act(async () => {
      for (let i = 1; i <= 51; i++)
        fake.emit("agent-activity", {
          item: toolItem({ id: `m${i}`, summary: `call ${i}`, source: "mcp", status: "done" }),
        });
    });
    const cards = within(screen.getByTestId("copilot-mcp")).getAllByTestId("copilot-tool");
    expect(cards).toHaveLength(50);
    expect(cards[0]).toHaveTextContent("call 51");
    expect(screen.queryByText("call 1")).not.toBeInTheDocument();
  });

  it("shows the MCP badge while the endpoint runs, following its status", async () => {
    const fake = panelWith();
    await screen.findByText("openai · gpt-5.5");
    expect(screen.queryByText("MCP active")).not.toBeInTheDocument();
    await act(async () => fake.emit("mcp-status", { ...settingsView().mcp, enabled: true, running: true, port: 5000 }));
    expect(screen.getByText("MCP active")).toHaveAttribute("title", "MCP on 127.0.0.1:5000");
  });

  it("saves the approval switch with the rest of the settings as they are", async () => {
    const fake = panelWith(settingsView({ mcp: { ...settingsView().mcp, enabled: true, port: 4000 } }));
    fake.on("ai_save_settings", ({ settings }) => settingsView({ approval: settings.approval }));
    await screen.findByText("openai · gpt-5.5");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "When to ask for your approval" }), "auto");
    expect(fake.callsOf("ai_save_settings")).toEqual([
      {
        settings: {
          provider: "openai",
          models: settingsView().models,
          openaiBaseUrl: "https://api.openai.com/v1",
          ollamaBaseUrl: "http://localhost:11434/v1",
          approval: "auto",
          mcpEnabled: true,
          mcpPort: 4000,
        },
      },
    ]);
  });

  it.each([
    ["anthropic", { anthropic: false, openai: true }, true],
    ["openai", { anthropic: true, openai: false }, true],
    ["openai", { anthropic: false, openai: true }, false],
    ["ollama", { anthropic: false, openai: false }, false],
  ] as const)("provider %s with keys %j offers the key set-up: %s", async (provider, keysSaved, offered) => {
    panelWith(settingsView({ provider, keysSaved }));
    await screen.findByTestId("copilot-provider");
    expect(screen.queryByRole("button", { name: "set up API key" }) !== null).toBe(offered);
  });

  it("sends a pending prompt as the first message of a new chat", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    fake.on("ai_send", () => "c1");
    useCopilotStore.setState({ open: false });
    useCopilotStore.getState().askCopilot("Analyze this slow operation");
    expect(useCopilotStore.getState().open).toBe(true);
    render(<CopilotPanel />);
    await screen.findByTestId("copilot-user");
    expect(fake.callsOf("ai_send")).toEqual([
      expect.objectContaining({ chatId: null, text: "Analyze this slow operation" }),
    ]);
    expect(useCopilotStore.getState().pendingPrompt).toBeNull();
  });
});

function Frame() {
  useCopilotShortcut();
  useMcpFailureToast();
  return (
    <>
      <CopilotButton />
      <ToastStack />
    </>
  );
}

/** The page as far as the copilot goes: the status-bar button and the panel while it is open. */
function Page() {
  const open = useCopilotStore((s) => s.open);
  return (
    <>
      {open && <CopilotPanel />}
      <Frame />
    </>
  );
}

describe("the copilot in the frame", () => {
  it("keeps an approval request that came while the panel was closed, with a badge, until it is answered", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    fake.on("ai_approve", () => null);
    useCopilotStore.setState({ open: false });
    render(<Page />);
    await act(async () => {
      fake.emit("agent-activity", { item: toolItem({ id: "m1", source: "mcp", tool: "insert_documents" }) });
      fake.emit("agent-approval", { requestId: "m-r1", item: toolItem({ id: "m1", source: "mcp" }) });
      fake.emit("agent-activity", { item: toolItem({ id: "m2", source: "mcp", tool: "find" }) });
      fake.emit("agent-approval", { requestId: "m-r2", item: toolItem({ id: "m2", source: "mcp" }) });
    });
    const button = screen.getByRole("button", { name: /^Copilot/ });
    expect(within(button).getByTestId("copilot-waiting")).toHaveTextContent("2");
    expect(button).toHaveAttribute("title", "Copilot and MCP (Ctrl+I) · 2 approval requests waiting");

    // A request whose wait ran out needs no answer any more.
    await act(async () =>
      fake.emit("agent-activity", { item: toolItem({ id: "m2", source: "mcp", tool: "find", status: "denied" }) }),
    );
    expect(within(button).getByTestId("copilot-waiting")).toHaveTextContent("1");

    await userEvent.click(button);
    const section = await screen.findByTestId("copilot-mcp");
    await userEvent.click(within(section).getByRole("button", { name: "Approve" }));
    expect(fake.callsOf("ai_approve")).toEqual([{ requestId: "m-r1", approved: true }]);
    expect(screen.queryByTestId("copilot-waiting")).not.toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" })).toHaveFocus();
  });

  it("keeps the draft when Ctrl+I closes the panel from the message field", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    render(<Page />);
    const field = () => screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
    await userEvent.type(field(), "half a question");
    await userEvent.keyboard("{Control>}i{/Control}");
    expect(screen.queryByTestId("copilot-panel")).not.toBeInTheDocument();
    await userEvent.keyboard("{Control>}i{/Control}");
    expect(field()).toHaveValue("half a question");
  });

  it.each([
    // stored width, window width, shown width
    [900, 1440, 864],
    [900, 960, 560],
    [900, 2000, 900],
    [350, 960, 350],
  ])("shows a stored width of %i in a window of %i as %i, on load and after a resize", async (stored, win, shown) => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    const original = window.innerWidth;
    try {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: win });
      useCopilotStore.setState({ width: stored });
      render(<CopilotPanel />);
      expect(screen.getByTestId("copilot-panel")).toHaveStyle({ width: `${shown}px` });
      // Narrowed to 960 and widened again, the panel follows; the stored choice stays.
      Object.defineProperty(window, "innerWidth", { configurable: true, value: 960 });
      act(() => void window.dispatchEvent(new Event("resize")));
      expect(screen.getByTestId("copilot-panel")).toHaveStyle({ width: `${clampWidth(stored, 960)}px` });
      Object.defineProperty(window, "innerWidth", { configurable: true, value: win });
      act(() => void window.dispatchEvent(new Event("resize")));
      expect(screen.getByTestId("copilot-panel")).toHaveStyle({ width: `${shown}px` });
      expect(useCopilotStore.getState().width).toBe(stored);
    } finally {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: original });
    }
  });

  it("puts the focus in the message field when Ctrl+I opens the panel", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    useCopilotStore.setState({ open: false });
    render(<Page />);
    const button = screen.getByRole("button", { name: "Copilot" });
    button.focus();
    await userEvent.keyboard("{Control>}i{/Control}");
    expect(screen.getByRole("textbox", { name: "Ask about this collection, query or performance…" })).toHaveFocus();
    await userEvent.keyboard("{Control>}i{/Control}");
    expect(screen.queryByTestId("copilot-panel")).not.toBeInTheDocument();
  });

  it("limits the panel against the width beside the navigator", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => settingsView());
    useAppStore.setState({ connections: [{ connId: "c1", name: "Local", server: {} as never }] });
    const navigator = document.createElement("nav");
    navigator.className = "navigator";
    Object.defineProperty(navigator, "offsetWidth", { configurable: true, value: 288 });
    document.body.append(navigator);
    const original = window.innerWidth;
    try {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: 960 });
      useCopilotStore.setState({ width: 900 });
      render(<CopilotPanel />);
      // The main area keeps 400 of the 672 pixels beside the navigator.
      expect(screen.getByTestId("copilot-panel")).toHaveStyle({ width: "272px" });
    } finally {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: original });
      navigator.remove();
      useAppStore.setState({ connections: [] });
    }
  });

  it("toggles with Ctrl+I, Cmd+I and the status-bar button, and remembers it", async () => {
    installFakeBridge();
    useCopilotStore.setState({ open: false });
    render(<Frame />);
    const button = screen.getByRole("button", { name: "Copilot" });
    expect(button).toHaveAttribute("title", "Copilot and MCP (Ctrl+I)");
    await userEvent.keyboard("{Control>}i{/Control}");
    expect(useCopilotStore.getState().open).toBe(true);
    expect(localStorage.getItem(OPEN_KEY)).toBe("true");
    expect(button).toHaveClass("accent");
    await userEvent.keyboard("{Meta>}I{/Meta}");
    expect(useCopilotStore.getState().open).toBe(false);
    await userEvent.click(button);
    expect(useCopilotStore.getState().open).toBe(true);
    await userEvent.keyboard("i");
    expect(useCopilotStore.getState().open).toBe(true);
  });

  it("shows a toast for every MCP status that carries an error", async () => {
    const fake = installFakeBridge();
    render(<Frame />);
    await act(async () => {
      fake.emit("mcp-status", { ...settingsView().mcp, running: true });
      fake.emit("mcp-status", { ...settingsView().mcp, error: { code: "io", params: {}, detail: "address in use" } });
    });
    const toasts = document.querySelectorAll(".toast");
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toHaveTextContent(/^MCP: .*address in use/);
  });

  it.each([
    [1000, 2000, 900],
    [700, 2000, 700],
    [100, 2000, 300],
    [1200, 1000, 600],
    [500, 400, 160],
    [900, 1100, 660],
    [900, 900, 500],
  ])("limits a dragged width of %i in a window of %i to %i", (width, windowWidth, expected) => {
    expect(clampWidth(width, windowWidth)).toBe(expected);
  });
});
