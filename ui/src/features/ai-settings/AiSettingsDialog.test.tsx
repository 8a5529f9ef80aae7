import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { SettingsView } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ToastStack } from "../../components/ToastStack";
import { settingsView, TOKEN } from "../copilot/testRecords";
import { AiSettingsDialog } from "./AiSettingsDialog";

const toastTexts = () => [...document.querySelectorAll(".toast")].map((node) => node.textContent);

async function open(
  view: SettingsView = settingsView(),
): Promise<{ fake: FakeBridge; saved: ReturnType<typeof vi.fn> }> {
  const fake = installFakeBridge();
  fake.on("ai_settings", () => view);
  fake.on("ai_save_settings", ({ settings }) => ({ ...view, provider: settings.provider }));
  fake.on("ai_set_key", ({ provider, key }) => ({
    ...view,
    keysSaved: { ...view.keysSaved, [provider]: key !== null },
  }));
  fake.on("plugin:clipboard-manager|write_text", () => null);
  const saved = vi.fn();
  render(
    <>
      <AiSettingsDialog onClose={() => undefined} onSaved={saved} />
      <ConfirmDialog />
      <ToastStack />
    </>,
  );
  await screen.findByText("Copilot and MCP");
  return { fake, saved };
}

const save = () => userEvent.click(screen.getByRole("button", { name: "Save" }));
const portField = () => screen.getByRole("textbox", { name: "Port" });

describe("AI settings dialog", () => {
  it("shows nothing before the settings arrive", async () => {
    const fake = installFakeBridge();
    fake.on("ai_settings", () => new Promise<SettingsView>(() => undefined));
    render(<AiSettingsDialog onClose={() => undefined} onSaved={() => undefined} />);
    await waitFor(() => expect(fake.callsOf("ai_settings")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("saves the form, then the key typed for the provider chosen at saving time, then reloads", async () => {
    const { fake, saved } = await open(settingsView({ provider: "anthropic" }));
    await userEvent.type(screen.getByPlaceholderText("Paste the key here"), "sk-typed");
    await userEvent.click(screen.getByRole("radio", { name: "OpenAI" }));
    const base = screen.getByRole("textbox", { name: "Base URL" });
    await userEvent.clear(base);
    await userEvent.type(base, "http://127.0.0.1:9999/v1");
    await save();
    await waitFor(() => expect(toastTexts()).toContain("Copilot settings saved"));
    expect(fake.callsOf("ai_save_settings")[0]?.settings).toMatchObject({
      provider: "openai",
      openaiBaseUrl: "http://127.0.0.1:9999/v1",
    });
    expect(fake.callsOf("ai_set_key")).toEqual([{ provider: "openai", key: "sk-typed" }]);
    expect(fake.callsOf("ai_settings")).toHaveLength(2);
    expect(saved).toHaveBeenCalledTimes(1);
    expect(screen.getByPlaceholderText("•••••••• (saved in the vault — type to replace)")).toHaveValue("");
    const order = fake.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("ai_"));
    expect(order).toEqual(["ai_settings", "ai_save_settings", "ai_set_key", "ai_settings"]);
  });

  it("never stores a key with Ollama chosen", async () => {
    const { fake } = await open(settingsView({ provider: "anthropic" }));
    await userEvent.type(screen.getByPlaceholderText("Paste the key here"), "sk-typed");
    await userEvent.click(screen.getByRole("radio", { name: "Ollama (local)" }));
    expect(screen.queryByText("API key")).not.toBeInTheDocument();
    await save();
    await waitFor(() => expect(toastTexts()).toContain("Copilot settings saved"));
    expect(fake.callsOf("ai_set_key")).toEqual([]);
  });

  it("keeps the typed key and shows the error when saving fails", async () => {
    const { fake } = await open();
    fake.on("ai_save_settings", () => {
      throw "invalid args `settings` for command `ai_save_settings`: bad model";
    });
    await userEvent.type(screen.getByPlaceholderText("•••••••• (saved in the vault — type to replace)"), "sk-x");
    await save();
    await waitFor(() => expect(toastTexts()).toEqual([expect.stringContaining("bad model")]));
    expect(fake.callsOf("ai_set_key")).toEqual([]);
    expect(screen.getByDisplayValue("sk-x")).toBeInTheDocument();
  });

  it("tells the panel about the saved settings when the key cannot be stored", async () => {
    const { fake, saved } = await open(settingsView({ provider: "anthropic" }));
    fake.on("ai_set_key", () => {
      throw { code: "vault.io", params: {}, detail: "the vault file cannot be written" };
    });
    await userEvent.type(screen.getByPlaceholderText("Paste the key here"), "sk-typed");
    await userEvent.click(screen.getByRole("radio", { name: "OpenAI" }));
    await save();
    await waitFor(() => expect(toastTexts()).toHaveLength(1));
    expect(toastTexts()).not.toContain("Copilot settings saved");
    expect(saved).toHaveBeenCalledTimes(1);
    expect(saved.mock.calls[0]?.[0]).toMatchObject({ provider: "openai" });
    expect(screen.getByDisplayValue("sk-typed")).toBeInTheDocument();
  });

  it("keeps only the digits of the port and rebuilds the client configurations from it", async () => {
    await open();
    await userEvent.clear(portField());
    expect(portField()).toHaveValue("0");
    await userEvent.clear(portField());
    await userEvent.type(portField(), "47a822");
    expect(portField()).toHaveValue("47822");
    expect(JSON.parse(screen.getByTestId("ai-mcp-json").textContent!)).toEqual({
      mcpServers: {
        mossgate: { url: "http://127.0.0.1:47822/mcp", headers: { Authorization: `Bearer ${TOKEN}` } },
      },
    });
    expect(screen.getByTestId("ai-mcp-json").textContent).toContain('\n    "mossgate": {\n');
    expect(screen.getByTestId("ai-mcp-cli")).toHaveTextContent(
      `claude mcp add --transport http mossgate http://127.0.0.1:47822/mcp --header "Authorization: Bearer ${TOKEN}"`,
    );
  });

  it.each(["0", "65536", "99999"])("refuses port %s before saving while the endpoint is enabled", async (port) => {
    const { fake } = await open();
    await userEvent.click(screen.getByRole("checkbox", { name: "Enable the local MCP server" }));
    await userEvent.clear(portField());
    await userEvent.type(portField(), port);
    await save();
    expect(toastTexts()).toEqual(["The MCP port must be a number from 1 to 65535."]);
    expect(fake.callsOf("ai_save_settings")).toEqual([]);
  });

  it("saves an enabled endpoint on a usable port and follows its status", async () => {
    const { fake } = await open();
    await userEvent.click(screen.getByRole("checkbox", { name: "Enable the local MCP server" }));
    await userEvent.clear(portField());
    await userEvent.type(portField(), "65535");
    await save();
    await waitFor(() =>
      expect(fake.callsOf("ai_save_settings")[0]?.settings).toMatchObject({ mcpEnabled: true, mcpPort: 65535 }),
    );
    expect(screen.getByTestId("ai-mcp-status")).toHaveTextContent("stopped");
    await act(async () =>
      fake.emit("mcp-status", { enabled: true, port: 65535, token: TOKEN, running: true, error: null }),
    );
    expect(screen.getByTestId("ai-mcp-status")).toHaveTextContent("running on 127.0.0.1:65535");
    await act(async () =>
      fake.emit("mcp-status", {
        enabled: true,
        port: 65535,
        token: TOKEN,
        running: false,
        error: { code: "io", params: {}, detail: "in use" },
      }),
    );
    expect(screen.getByTestId("ai-mcp-status")).toHaveTextContent("failed to start");
    expect(screen.getByRole("alert")).toHaveTextContent("in use");
  });

  it("shows a failed key removal and a failed token renewal", async () => {
    const { fake } = await open();
    fake.on("ai_set_key", () => {
      throw { code: "keyring", params: {}, detail: "store unavailable" };
    });
    fake.on("ai_regenerate_mcp_token", () => {
      throw { code: "io", params: {}, detail: "disk full" };
    });
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByText("Remove the openai key from the vault?")).toBeInTheDocument();
    await userEvent.click(screen.getAllByRole("button", { name: "Remove" }).at(-1)!);
    await waitFor(() => expect(toastTexts()).toEqual([expect.stringContaining("store unavailable")]));
    expect(fake.callsOf("ai_set_key")).toEqual([{ provider: "openai", key: null }]);

    await userEvent.click(screen.getByRole("button", { name: "New" }));
    await userEvent.click(await screen.findByRole("button", { name: "Generate new token" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(expect.stringContaining("disk full")));
  });

  it("removes a key and renews the token after confirmation", async () => {
    const { fake, saved } = await open();
    const renewed = "f".repeat(64);
    fake.on("ai_regenerate_mcp_token", () => settingsView({ mcp: { ...settingsView().mcp, token: renewed } }));
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    await userEvent.click(screen.getAllByRole("button", { name: "Remove" }).at(-1)!);
    expect(await screen.findByPlaceholderText("Paste the key here")).toBeInTheDocument();
    // The panel behind the dialog learns at once that the key is gone.
    expect(saved).toHaveBeenLastCalledWith(expect.objectContaining({ keysSaved: { anthropic: false, openai: false } }));
    await userEvent.click(screen.getByRole("button", { name: "New" }));
    await userEvent.click(await screen.findByRole("button", { name: "Generate new token" }));
    await waitFor(() => expect(screen.getByTestId("ai-mcp-token")).toHaveValue(renewed));
    expect(screen.getByTestId("ai-mcp-token")).toHaveAttribute("type", "password");
    await userEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(screen.getByTestId("ai-mcp-token")).toHaveAttribute("type", "text");
  });

  it("tests with the typed key without storing it, and cuts a long reply", async () => {
    const { fake } = await open();
    fake.on("ai_test", () => "x".repeat(200));
    await userEvent.click(screen.getByRole("button", { name: "Test connection" }));
    await waitFor(() => expect(screen.getByTestId("ai-test-result")).toHaveTextContent(`Reply: ${"x".repeat(120)}`));
    expect(screen.getByTestId("ai-test-result").textContent).toHaveLength("Reply: ".length + 120);
    expect(fake.callsOf("ai_test")[0]).not.toHaveProperty("apiKey");

    fake.on("ai_test", () => {
      throw { code: "ai.unreachable", params: { provider: "OpenAI", url: "http://x" }, detail: null };
    });
    await userEvent.type(screen.getByPlaceholderText("•••••••• (saved in the vault — type to replace)"), "sk-try");
    await userEvent.click(screen.getByRole("button", { name: "Test connection" }));
    await waitFor(() => expect(screen.getByTestId("ai-test-result")).toHaveClass("danger"));
    expect(fake.callsOf("ai_test")[1]).toMatchObject({ apiKey: "sk-try" });
    expect(fake.callsOf("ai_set_key")).toEqual([]);
  });

  it("copies the token and a configuration", async () => {
    const { fake } = await open();
    await userEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]!);
    await waitFor(() => expect(toastTexts()).toContain("Copied"));
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: TOKEN }]);
  });
});
