/** The back-end calls of the AI settings dialog. */
import {
  type Invoke,
  invoke as bridgeInvoke,
  listen,
  type McpStatus,
  type ProviderId,
  type SettingsInput,
  type SettingsView,
} from "../../api";

type Unlisten = () => Promise<void>;

export interface AiSettingsApi {
  settings(): Promise<SettingsView>;
  saveSettings(settings: SettingsInput): Promise<SettingsView>;
  /** Null removes the provider's stored key. */
  setKey(provider: ProviderId, key: string | null): Promise<SettingsView>;
  regenerateToken(): Promise<SettingsView>;
  /** The model's reply to a fixed prompt; `apiKey` replaces the stored key for this test only. */
  test(settings: SettingsInput, apiKey?: string): Promise<string>;
  onMcpStatus(handler: (status: McpStatus) => void): Promise<Unlisten>;
}

function createAiSettingsApi(invoke: Invoke = bridgeInvoke): AiSettingsApi {
  return {
    settings: () => invoke("ai_settings"),
    saveSettings: (settings) => invoke("ai_save_settings", { settings }),
    setKey: (provider, key) => invoke("ai_set_key", { provider, key }),
    regenerateToken: () => invoke("ai_regenerate_mcp_token"),
    test: (settings, apiKey) => invoke("ai_test", apiKey === undefined ? { settings } : { settings, apiKey }),
    onMcpStatus: (handler) => listen("mcp-status", (message) => handler(message.payload)),
  };
}

export const aiSettingsApi: AiSettingsApi = createAiSettingsApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
