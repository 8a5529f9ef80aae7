/** Records of the AI copilot and the MCP endpoint. */
import type { AppError } from "../errors";
import type { Conversation, SettingsView } from "../generated/records";

export type { ChatHead, Conversation, McpStatus, SettingsInput, SettingsView } from "../generated/records";

/** The AI providers: "anthropic", "openai" or "ollama". */
export type ProviderId = SettingsView["provider"];
/** Which tool calls wait for the user: "ask", "dangerous" or "auto". */
export type ApprovalMode = SettingsView["approval"];
export type ToolStatus = "pending" | "running" | "done" | "denied" | "error";

/** One tool call of a copilot turn or of an external agent. */
export interface ToolItem {
  id: string;
  tool: string;
  summary: string;
  status: ToolStatus;
  output: string | null;
  source: "copilot" | "mcp";
}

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

/** One argument of a call waiting for approval, in full; `count` when a list is shown by its first entries. */
export interface ApprovalArgument {
  name: string;
  value: string;
  count?: number;
}

/** The whole call the user is asked to approve: what runs, and where. */
export interface ApprovalCall {
  tool: string;
  connection: { id: string; name: string; host: string } | null;
  /** Whether the connection is the one the user looks at. */
  onScreen: boolean;
  database: string | null;
  collection: string | null;
  arguments: ApprovalArgument[];
}

/** Payload of "agent-approval": a tool call of an external agent waits for the user. */
export interface AgentApproval {
  requestId: string;
  item: ToolItem;
  call?: ApprovalCall;
}

/** Payload of "agent-activity": a tool call of an external agent is new or changed. */
export interface AgentActivity {
  item: ToolItem;
}
