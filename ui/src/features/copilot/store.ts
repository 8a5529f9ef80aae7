/**
 * The copilot's stores. The page-wide one says whether the panel is open, its
 * width, a prompt another view asked it to send, the draft of the message
 * field, and the tool calls of external agents with the approvals that wait
 * for the user, which arrive whether the panel is shown or not; open and
 * width are kept in local storage, the rest is not.
 *
 * The panel's own store lives while the panel is shown: the settings view,
 * the conversation of the current chat and its running turn, the history list
 * and the tool calls of external agents. Each turn has a number; a turn's
 * messages are applied only while its number is the current one, so the
 * stream of an abandoned turn is dropped.
 */
import { create, createStore, type StoreApi, useStore } from "zustand";

import type {
  AgentApproval,
  ApprovalCall,
  ApprovalMode,
  ChatEvent,
  ChatHead,
  ChatItem,
  Conversation,
  McpStatus,
  SettingsView,
  ToolItem,
} from "../../api";
import { readStored, writeStored } from "../../lib/storage";
import type { CopilotApi } from "./api";
import { ReplyDoc } from "./reply";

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

export const useCopilotStore = create<CopilotStore>()((set, get) => ({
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

/**
 * The panel's width after a drag, on load and on every resize of the window:
 * at least 300, at most 900 or 60 % of `room`, the width beside the
 * navigator, whichever is less (the upper limit wins below 300).
 */
export function clampWidth(width: number, room: number): number {
  const upper = Math.min(900, room * 0.6);
  return Math.round(Math.min(Math.max(width, 300), upper));
}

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

export interface PanelDeps {
  api: CopilotApi;
  /** The interface language code sent with every message. */
  lang: () => string;
  /** Runs a call that may need the vault, asking the user to open it. */
  withVault: <T>(call: () => Promise<T>) => Promise<T>;
  /** The assistant text that reports a failure. */
  errorText: (error: unknown) => string;
  /** Asks before a chat is deleted. */
  confirmDelete: (head: ChatHead) => Promise<boolean>;
  /** Moves the focus to the message field, for the next chat's first message. */
  focusInput: () => void;
  /** Runs a callback before the next paint; the pieces of a reply are shown once a frame. */
  nextFrame?: (callback: () => void) => void;
}

export interface PanelState {
  settings: SettingsView | null;
  settingsShown: boolean;
  chatId: string | null;
  items: PanelItem[];
  busy: boolean;
  awaiting: boolean;
  input: string;
  /** Null while the history overlay is closed. */
  chats: ChatHead[] | null;
  mcpItems: ToolItem[];
  /** Tool item id to the approval request that waits for the user. */
  mcpApprovals: Record<string, string>;
  /** Tool item id to the whole call its approval is about. */
  mcpCalls: Record<string, ApprovalCall>;

  load(): Promise<void>;
  setInput(input: string): void;
  showSettings(shown: boolean): void;
  setSettings(view: SettingsView): void;
  setMcp(status: McpStatus): void;
  /** Sends a text in the current chat; false when nothing was sent (blank, or busy). */
  send(text: string): boolean;
  /** Starts a new chat and sends `text` in it. */
  sendFresh(text: string): void;
  stop(): void;
  newChat(): void;
  toggleHistory(): Promise<void>;
  openChat(id: string): Promise<void>;
  deleteChat(head: ChatHead): Promise<void>;
  approve(item: ToolEntry, approved: boolean): void;
  approveMcp(item: ToolItem, approved: boolean): void;
  mcpActivity(item: ToolItem): void;
  mcpApproval(approval: AgentApproval): void;
  clearFinished(): void;
  setApproval(mode: ApprovalMode): Promise<void>;
}

export type PanelStore = StoreApi<PanelState>;

function fromChat(item: ChatItem): PanelItem {
  return item.kind === "tool" ? { ...item } : item;
}

/** The conversation after one tool message: the item replaced in place, or appended. */
function withTool(items: PanelItem[], tool: ToolItem): PanelItem[] {
  const index = items.findIndex((item) => item.kind === "tool" && item.id === tool.id);
  if (index < 0) return [...items, { ...tool, kind: "tool" }];
  const before = items[index] as ToolEntry;
  const approvalId = tool.status === "pending" ? before.approvalId : undefined;
  const approvalCall = tool.status === "pending" ? before.approvalCall : undefined;
  const next = [...items];
  next[index] = { ...tool, kind: "tool", approvalId, approvalCall };
  return next;
}

/**
 * The conversation after a piece of reply text: the last assistant item
 * extended, or a new one; an empty piece changes nothing. Only the piece is
 * read: the text before it is joined, not copied.
 */
function withText(items: PanelItem[], text: string): PanelItem[] {
  if (text === "") return items;
  const last = items.at(-1);
  if (last?.kind === "assistant") {
    const doc = last.doc ?? ReplyDoc.of(last.text);
    doc.append(text);
    const next = items.slice();
    next[next.length - 1] = { kind: "assistant", text: last.text + text, doc, rev: doc.rev };
    return next;
  }
  const doc = ReplyDoc.of(text);
  return [...items, { kind: "assistant", text, doc, rev: doc.rev }];
}

export function createPanelStore(deps: PanelDeps): PanelStore {
  const { api } = deps;
  const nextFrame = deps.nextFrame ?? defaultNextFrame;
  let turn = 0;
  let opening = 0;
  // Messages waiting for the next frame, each with its turn: the reply text is
  // shown a frame at a time, at most FRAME_TEXT characters a frame, and what
  // came after that text waits behind it.
  let queue: { number: number; event: ChatEvent }[] = [];
  let frameAsked = false;
  // The turn the user stopped, whose end is marked.
  let stopped = 0;

  return createStore<PanelState>((set, get) => {
    const errorItem = (error: unknown): PanelItem => ({ kind: "assistant", text: deps.errorText(error) });

    const askFrame = () => {
      if (frameAsked) return;
      frameAsked = true;
      nextFrame(pump);
    };

    const pump = () => {
      frameAsked = false;
      let budget = FRAME_TEXT;
      let batch = "";
      const showBatch = () => {
        const text = batch;
        batch = "";
        if (text !== "") set((s) => ({ items: withText(s.items, text) }));
      };
      let head = 0;
      while (head < queue.length && budget > 0) {
        const { number, event } = queue[head]!;
        if (number !== turn) {
          head += 1;
        } else if (event.type === "text") {
          const take = textPrefix(event.text, budget);
          batch += take;
          budget -= Math.max(take.length, 1);
          if (take.length < event.text.length)
            queue[head] = { number, event: { ...event, text: event.text.slice(take.length) } };
          else head += 1;
        } else {
          showBatch();
          head += 1;
          handle(event);
        }
      }
      showBatch();
      queue = queue.slice(head);
      if (queue.length > 0) askFrame();
    };

    const apply = (number: number, event: ChatEvent): void => {
      if (number !== turn) return;
      if (event.type === "text" && event.text === "") return;
      if (event.type === "text" || queue.length > 0) {
        queue.push({ number, event });
        askFrame();
        return;
      }
      handle(event);
    };

    const handle = (event: ChatEvent): void => {
      const number = turn;
      switch (event.type) {
        case "text":
          set((s) => ({ items: withText(s.items, event.text) }));
          break;
        case "chat":
          set({ chatId: event.id });
          break;
        case "tool":
          set((s) => ({
            items: withTool(s.items, event.item),
            awaiting: event.item.status === "pending" ? s.awaiting : false,
          }));
          break;
        case "approval":
          set((s) => ({
            awaiting: true,
            items: s.items.map((item) =>
              item.kind === "tool" && item.id === event.toolId
                ? { ...item, approvalId: event.requestId, approvalCall: event.call }
                : item,
            ),
          }));
          break;
        case "error":
          set((s) => ({ items: [...s.items, errorItem(event.error)] }));
          break;
        case "done":
          set((s) => ({
            busy: false,
            awaiting: false,
            items: stopped === number ? [...s.items, { kind: "stopped" }] : s.items,
          }));
          break;
      }
    };

    const fresh = () => {
      turn += 1;
      set({ chatId: null, items: [], busy: false, awaiting: false, chats: null });
    };

    return {
      settings: null,
      settingsShown: false,
      chatId: null,
      items: [],
      busy: false,
      awaiting: false,
      input: useCopilotStore.getState().draft,
      chats: null,
      mcpItems: useCopilotStore.getState().mcpItems,
      mcpApprovals: useCopilotStore.getState().mcpApprovals,
      mcpCalls: useCopilotStore.getState().mcpCalls,

      load: async () => {
        try {
          set({ settings: await api.settings() });
        } catch {
          // Without the settings the badge, the approval switch and the provider line stay empty.
        }
      },
      setInput: (input) => {
        useCopilotStore.getState().setDraft(input);
        set({ input });
      },
      showSettings: (shown) => set({ settingsShown: shown }),
      setSettings: (view) => set({ settings: view }),
      setMcp: (status) => set((s) => (s.settings === null ? {} : { settings: { ...s.settings, mcp: status } })),

      send: (raw) => {
        const text = raw.trim();
        if (text === "" || get().busy) return false;
        turn += 1;
        const number = turn;
        useCopilotStore.getState().setDraft("");
        set((s) => ({ input: "", chats: null, busy: true, items: [...s.items, { kind: "user", text }] }));
        const chatId = get().chatId;
        deps
          .withVault(() => api.send(chatId, text, deps.lang(), (event) => apply(number, event)))
          .then(
            (id) => {
              if (number === turn) set({ chatId: id });
            },
            (error: unknown) => {
              if (number !== turn) return;
              set((s) => ({ items: [...s.items, errorItem(error)], busy: false, awaiting: false }));
            },
          );
        return true;
      },

      sendFresh: (text) => {
        fresh();
        get().send(text);
      },

      stop: () => {
        const { chatId, busy } = get();
        if (chatId === null) return;
        if (busy) stopped = turn;
        api.stop(chatId).catch(() => undefined);
      },

      newChat: () => {
        const { busy, chatId } = get();
        turn += 1;
        if (busy && chatId !== null) api.stop(chatId).catch(() => undefined);
        set({ chatId: null, items: [], busy: false, awaiting: false, chats: null });
        deps.focusInput();
      },

      toggleHistory: async () => {
        if (get().chats !== null) {
          set({ chats: null });
          return;
        }
        try {
          set({ chats: await api.chats() });
        } catch {
          // The history stays closed.
        }
      },

      openChat: async (id) => {
        // The running turn is abandoned only once the chat has been read: a chat
        // that cannot be read leaves the panel, and its turn, as they were. An
        // answer that comes after a later send, new chat or opening is dropped.
        opening += 1;
        const mine = opening;
        const before = turn;
        let chat: Conversation;
        try {
          chat = await api.chat(id);
        } catch {
          return;
        }
        if (mine !== opening || before !== turn) return;
        turn += 1;
        set({ chatId: chat.id, items: chat.items.map(fromChat), busy: false, awaiting: false, chats: null });
      },

      deleteChat: async (head) => {
        if (!(await deps.confirmDelete(head))) return;
        try {
          await api.deleteChat(head.id);
          if (get().chatId === head.id) get().newChat();
          set({ chats: await api.chats() });
        } catch {
          // Nothing is shown for a failed deletion.
        }
      },

      approve: (item, approved) => {
        if (item.approvalId === undefined) return;
        api.approve(item.approvalId, approved).catch(() => undefined);
        // The card's buttons go away; the user goes on in the message field.
        deps.focusInput();
      },

      // The external agents' calls live in the page-wide store, which the
      // panel mirrors while it is shown.
      approveMcp: (item, approved) => {
        const requestId = useCopilotStore.getState().takeMcpApproval(item.id);
        if (requestId === undefined) return;
        api.approve(requestId, approved).catch(() => undefined);
        deps.focusInput();
      },

      mcpActivity: (item) => useCopilotStore.getState().mcpActivity(item),

      mcpApproval: (approval) => useCopilotStore.getState().mcpApproval(approval),

      clearFinished: () => useCopilotStore.getState().clearFinished(),

      setApproval: async (mode) => {
        const view = get().settings;
        if (view === null) return;
        try {
          const saved = await api.saveSettings({
            provider: view.provider,
            models: view.models,
            openaiBaseUrl: view.openaiBaseUrl,
            ollamaBaseUrl: view.ollamaBaseUrl,
            approval: mode,
            mcpEnabled: view.mcp.enabled,
            mcpPort: view.mcp.port,
          });
          set({ settings: saved });
        } catch {
          // The switch keeps showing what is saved.
        }
      },
    };
  });
}

/** The most reply text shown in one frame: what the page lays out well within a frame. */
export const FRAME_TEXT = 8_000;

/** At most `size` characters from the start of `text`, never ending inside a surrogate pair. */
function textPrefix(text: string, size: number): string {
  if (text.length <= size) return text;
  const code = text.charCodeAt(size - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? size - 1 : size);
}

function defaultNextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => callback());
  else setTimeout(callback, 16);
}

/** Keeps the panel's copy of the external agents' calls equal to the page-wide one; returns the unsubscribe. */
export function mirrorMcp(store: PanelStore): () => void {
  const copy = ({ mcpItems, mcpApprovals, mcpCalls }: CopilotStore) =>
    store.setState({ mcpItems, mcpApprovals, mcpCalls });
  copy(useCopilotStore.getState());
  return useCopilotStore.subscribe(copy);
}

/** Reads the panel's store in a component. */
export function usePanel<T>(store: PanelStore, selector: (state: PanelState) => T): T {
  return useStore(store, selector);
}
