/** The back-end calls of the copilot panel. */
import {
  type AgentActivity,
  type AgentApproval,
  Channel,
  type ChatEvent,
  type ChatHead,
  type Conversation,
  type Invoke,
  invoke as bridgeInvoke,
  listen,
  type McpStatus,
  type SettingsInput,
  type SettingsView,
} from "../../api";

type Unlisten = () => Promise<void>;

export interface CopilotApi {
  settings(): Promise<SettingsView>;
  saveSettings(settings: SettingsInput): Promise<SettingsView>;
  /** Runs one turn; its messages go to `onEvent` in order. Resolves to the chat's id. */
  send(chatId: string | null, text: string, lang: string, onEvent: (event: ChatEvent) => void): Promise<string>;
  stop(chatId: string): Promise<void>;
  chats(): Promise<ChatHead[]>;
  chat(id: string): Promise<Conversation>;
  deleteChat(id: string): Promise<void>;
  approve(requestId: string, approved: boolean): Promise<void>;
  onMcpStatus(handler: (status: McpStatus) => void): Promise<Unlisten>;
  onActivity(handler: (activity: AgentActivity) => void): Promise<Unlisten>;
  onApproval(handler: (approval: AgentApproval) => void): Promise<Unlisten>;
}

function createCopilotApi(invoke: Invoke = bridgeInvoke): CopilotApi {
  return {
    settings: () => invoke("ai_settings"),
    saveSettings: (settings) => invoke("ai_save_settings", { settings }),
    send: (chatId, text, lang, onEvent) =>
      invoke("ai_send", { chatId, text, lang, onEvent: new Channel<ChatEvent>(onEvent) }),
    stop: async (chatId) => {
      await invoke("ai_stop", { chatId });
    },
    chats: () => invoke("ai_chats"),
    chat: (id) => invoke("ai_chat", { id }),
    deleteChat: async (id) => {
      await invoke("ai_delete_chat", { id });
    },
    approve: async (requestId, approved) => {
      await invoke("ai_approve", { requestId, approved });
    },
    onMcpStatus: (handler) => listen("mcp-status", (message) => handler(message.payload)),
    onActivity: (handler) => listen("agent-activity", (message) => handler(message.payload)),
    onApproval: (handler) => listen("agent-approval", (message) => handler(message.payload)),
  };
}

export const copilotApi: CopilotApi = createCopilotApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
