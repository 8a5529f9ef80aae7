/** Records of the AI copilot and the MCP endpoint. */
import type { Conversation, SettingsView, ToolItem } from "../generated/records";

export type {
  AgentActivity,
  AgentApproval,
  ApprovalCall,
  ChatEvent,
  ChatHead,
  Conversation,
  McpStatus,
  SettingsInput,
  SettingsView,
  ToolItem,
} from "../generated/records";

/** The AI providers: "anthropic", "openai" or "ollama". */
export type ProviderId = SettingsView["provider"];
/** Which tool calls wait for the user: "ask", "dangerous" or "auto". */
export type ApprovalMode = SettingsView["approval"];
export type ToolStatus = ToolItem["status"];

/** One item of a stored chat. */
export type ChatItem = Conversation["items"][number];
