/**
 * The items of the copilot panel's conversation: what the user wrote, the
 * answers, the tool calls and the marks of stopped answers. The panel's
 * store keeps them and the reading of an opened chat fills their answers.
 */
import type { ApprovalCall, ToolItem } from "../../api";
import type { ReplyDoc } from "./reply";

/** A tool call in the conversation, with the approval request that waits for the user. */
export type ToolEntry = ToolItem & {
  kind: "tool";
  approvalId?: string | undefined;
  /** The whole call the approval is about. */
  approvalCall?: ApprovalCall | undefined;
};
/**
 * An answer: its text, and, once it streams, the text read so far, which only
 * grows; `rev` changes with it.
 */
export type AssistantItem = { kind: "assistant"; text: string; doc?: ReplyDoc | undefined; rev?: number | undefined };
/** "stopped" marks the end of an answer the user stopped. */
export type PanelItem = { kind: "user"; text: string } | AssistantItem | { kind: "stopped" } | ToolEntry;
