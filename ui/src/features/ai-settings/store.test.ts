import { describe, expect, it, vi } from "vitest";

import type { SettingsInput, SettingsView } from "../../api";
import { settingsView } from "../copilot/testRecords";
import type { AiSettingsApi } from "./api";
import { type AiSettingsFrame, createAiSettingsStore } from "./store";

function standIn(overrides: Partial<AiSettingsApi> = {}) {
  const api = {
    settings: vi.fn(async () => settingsView()),
    saveSettings: vi.fn(async (input: SettingsInput) => settingsView({ provider: input.provider })),
    setKey: vi.fn(async () => settingsView()),
    test: vi.fn(async () => "pong"),
    ...overrides,
  } as unknown as AiSettingsApi;
  const saved: SettingsView[] = [];
  const frame: AiSettingsFrame = {
    toast: vi.fn(),
    confirm: vi.fn(async () => true),
    withVault: (call) => call(),
    copyText: vi.fn(async () => undefined),
    saved: (view) => saved.push(view),
  };
  const store = createAiSettingsStore(api, frame);
  return { api, frame, store, saved };
}

describe("AI settings store", () => {
  it("saves the form, stores a typed key, reads the settings again and clears the key", async () => {
    const { api, store, saved } = standIn();
    await store.getState().load();
    store.getState().setForm({ ...store.getState().form!, provider: "anthropic" });
    store.getState().setKeyInput("sk-new");
    await store.getState().save();
    expect(api.saveSettings).toHaveBeenCalledWith(expect.objectContaining({ provider: "anthropic" }));
    expect(api.setKey).toHaveBeenCalledWith("anthropic", "sk-new");
    expect(api.settings).toHaveBeenCalledTimes(2);
    expect(store.getState()).toMatchObject({ keyInput: "", busy: null });
    expect(saved).toHaveLength(1);
  });

  it("tells the panel of saved settings when the key cannot be stored, and sends nothing for an unusable port", async () => {
    const { api, frame, store, saved } = standIn({ setKey: vi.fn(async () => Promise.reject(new Error("locked"))) });
    await store.getState().load();
    store.getState().setKeyInput("sk-new");
    await store.getState().save();
    expect(saved).toEqual([settingsView()]);
    expect(frame.toast).toHaveBeenLastCalledWith("error", expect.stringContaining("locked"));

    store.getState().setForm({ ...store.getState().form!, mcpEnabled: true, mcpPort: 0 });
    await store.getState().save();
    expect(api.saveSettings).toHaveBeenCalledTimes(1);
  });

  it("keeps the test's answer until another provider is chosen", async () => {
    const { store } = standIn();
    await store.getState().load();
    await store.getState().test();
    expect(store.getState().testReply).toBe("pong");
    store.getState().setForm({ ...store.getState().form!, approval: "auto" });
    expect(store.getState().testReply).toBe("pong");
    store.getState().setForm({ ...store.getState().form!, provider: "ollama" });
    expect(store.getState().testReply).toBeNull();
  });
});
