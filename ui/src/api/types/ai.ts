/** Records of the AI copilot and the MCP endpoint. */
import type { AppError } from "../errors";

export type ProviderId = "anthropic" | "openai" | "ollama";
export type ApprovalMode = "ask" | "dangerous" | "auto";

export interface ModelNames {
  anthropic: string;
  openai: string;
  ollama: string;
}

/** The MCP endpoint's state. */
export interface McpStatus {
  enabled: boolean;
  port: number;
  /** The bearer token: 64 lower-case hexadecimal digits. */
  token: string;
  running: boolean;
  error: AppError | null;
}

/** The AI settings as the back end shows them; API keys never come back, only whether one is stored. */
export interface SettingsView {
  provider: ProviderId;
  models: ModelNames;
  openaiBaseUrl: string;
  ollamaBaseUrl: string;
  approval: ApprovalMode;
  keysSaved: { anthropic: boolean; openai: boolean };
  mcp: McpStatus;
}

/** The settings form as sent to the back end. */
export interface SettingsInput {
  provider: ProviderId;
  models: ModelNames;
  openaiBaseUrl: string;
  ollamaBaseUrl: string;
  approval: ApprovalMode;
  mcpEnabled: boolean;
  mcpPort: number;
}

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
export type ChatItem =
  { kind: "user"; text: string } | { kind: "assistant"; text: string } | ({ kind: "tool" } & ToolItem);

export interface Conversation {
  id: string;
  title: string;
  items: ChatItem[];
}

/** A stored chat in the history list. */
export interface ChatHead {
  id: string;
  title: string;
  /** Seconds since the UNIX epoch. */
  updated: number;
  context: string | null;
  /** The number of items. */
  items: number;
}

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
