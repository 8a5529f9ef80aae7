/** Records of the AI copilot and the MCP endpoint. */
import type { AppError } from "../errors";
import type { ApprovalCall, Conversation, SettingsView, ToolItem } from "../generated/records";

export type {
  AgentActivity,
  AgentApproval,
  ApprovalCall,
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

/** One message of a copilot turn's channel. */
export type ChatEvent =
  | { type: "chat"; id: string; title: string }
  | { type: "text"; text: string }
  | { type: "tool"; item: ToolItem }
  | { type: "approval"; requestId: string; toolId: string; call?: ApprovalCall }
  | { type: "done" }
  | { type: "error"; error: AppError };
