/**
 * The copilot's page-wide store: whether the panel is open, its
 * width, a prompt another view asked it to send, the draft of the message
 * field, and the tool calls of external agents with the approvals that wait
 * for the user, which arrive whether the panel is shown or not; open and
 * width are kept in local storage, the rest is not. The panel's own store,
 * which lives while the panel is shown, is in panelStore.ts.
 */
import { create } from "zustand";

import type { AgentApproval, ApprovalCall, ToolItem } from "../../api";
import { readStored, writeStored } from "../../lib/storage";

export const OPEN_KEY = "msgt.copilot.open";
const WIDTH_KEY = "msgt.copilot.width";
const DEFAULT_WIDTH = 400;
const MAX_MCP_ITEMS = 50;

export interface CopilotStore {
  open: boolean;
  width: number;
  pendingPrompt: string | null;
  /** What the user typed and has not sent; kept while the panel is closed. */
  draft: string;
  /** The panel, once shown, puts the focus in its message field. */
  focusAsked: boolean;
  mcpItems: ToolItem[];
  /** Tool item id to the approval request that waits for the user. */
  mcpApprovals: Record<string, string>;
  /** Tool item id to the whole call its approval is about. */
  mcpCalls: Record<string, ApprovalCall>;
  setOpen(open: boolean): void;
  toggle(): void;
  /** Toggles the panel from the keyboard: opened, it takes the focus. */
  toggleFromKeys(): void;
  /** Clears `focusAsked`. */
  takeFocus(): void;
  setWidth(width: number): void;
  /** Opens the panel and has it send `text` as the first message of a new chat. */
  askCopilot(text: string): void;
  /** The pending prompt, which is cleared. */
  takePrompt(): string | null;
  setDraft(draft: string): void;
  mcpActivity(item: ToolItem): void;
  mcpApproval(approval: AgentApproval): void;
  /** The approval request of a tool item, which no longer waits; undefined when none waits. */
  takeMcpApproval(itemId: string): string | undefined;
  clearFinished(): void;
}

function storedWidth(): number {
  const value = readStored<unknown>(WIDTH_KEY, DEFAULT_WIDTH);
  return typeof value === "number" && Number.isFinite(value) ? value : DEFAULT_WIDTH;
}

function createCopilotStore() {
  return create<CopilotStore>()((set, get) => ({
    open: readStored<unknown>(OPEN_KEY, false) === true,
    width: storedWidth(),
    pendingPrompt: null,
    draft: "",
    focusAsked: false,
    mcpItems: [],
    mcpApprovals: {},
    mcpCalls: {},
    setOpen: (open) => {
      writeStored(OPEN_KEY, open);
      set({ open });
    },
    toggle: () => get().setOpen(!get().open),
    toggleFromKeys: () => {
      const open = !get().open;
      get().setOpen(open);
      set({ focusAsked: open });
    },
    takeFocus: () => set({ focusAsked: false }),
    setWidth: (width) => {
      writeStored(WIDTH_KEY, width);
      set({ width });
    },
    askCopilot: (text) => {
      writeStored(OPEN_KEY, true);
      set({ open: true, pendingPrompt: text });
    },
    takePrompt: () => {
      const prompt = get().pendingPrompt;
      set({ pendingPrompt: null });
      return prompt;
    },
    setDraft: (draft) => set({ draft }),
    mcpActivity: (item) =>
      set((s) => {
        const index = s.mcpItems.findIndex((entry) => entry.id === item.id);
        const mcpItems =
          index >= 0
            ? s.mcpItems.map((entry, i) => (i === index ? item : entry))
            : [item, ...s.mcpItems].slice(0, MAX_MCP_ITEMS);
        // A call that no longer waits (answered, refused, timed out) needs no answer.
        if (item.status === "pending" || s.mcpApprovals[item.id] === undefined) return { mcpItems };
        const { [item.id]: _, ...mcpApprovals } = s.mcpApprovals;
        const { [item.id]: _call, ...mcpCalls } = s.mcpCalls;
        return { mcpItems, mcpApprovals, mcpCalls };
      }),
    mcpApproval: ({ requestId, item, call }) =>
      set((s) => ({
        mcpApprovals: { ...s.mcpApprovals, [item.id]: requestId },
        mcpCalls: call === undefined ? s.mcpCalls : { ...s.mcpCalls, [item.id]: call },
      })),
    takeMcpApproval: (itemId) => {
      const requestId = get().mcpApprovals[itemId];
      if (requestId === undefined) return undefined;
      set((s) => {
        const { [itemId]: _, ...rest } = s.mcpApprovals;
        const { [itemId]: _call, ...calls } = s.mcpCalls;
        return { mcpApprovals: rest, mcpCalls: calls };
      });
      return requestId;
    },
    clearFinished: () =>
      set((s) => ({ mcpItems: s.mcpItems.filter((item) => item.status === "pending" || item.status === "running") })),
  }));
}

export const useCopilotStore = createCopilotStore();

/** The width the main area keeps beside the panel (the navigator aside) where the window allows it. */
const MAIN_MIN = 400;

/**
 * The panel's width after a drag, on load and on every resize of the window:
 * at least 300, at most 900, 60 % of `room` (the width beside the navigator),
 * or what leaves the main area MAIN_MIN pixels of `room`, whichever is less
 * (the upper limit wins below 300); a window too narrow for all of that
 * still gives the panel 40 % of `room`.
 */
export function clampWidth(width: number, room: number): number {
  const upper = Math.min(900, room * 0.6, Math.max(room - MAIN_MIN, room * 0.4));
  return Math.round(Math.min(Math.max(width, 300), upper));
}
