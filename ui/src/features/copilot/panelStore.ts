/**
 * The copilot panel's state while the panel is shown: the settings view, the
 * conversation of the current chat and its running turn, the history list
 * and a copy of the external agents' tool calls, and the actions behind the
 * panel's buttons. Each turn has a number; a turn's messages are applied only
 * while its number is the current one, so the stream of an abandoned turn is
 * dropped (see turnFeed.ts).
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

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
import type { CopilotApi } from "./api";
import { createOpenedChatReader } from "./openedChat";
import type { PanelItem, ToolEntry } from "./panelItems";
import { ReplyDoc } from "./reply";
import { type CopilotStore, useCopilotStore } from "./store";
import { createTurnFeed } from "./turnFeed";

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
  /** Runs a callback once the next frame has started, with the time the page took to draw it; the pieces of a reply are shown once a frame. */
  nextFrame?: ((callback: (drawn?: number) => void) => void) | undefined;
  /** The time in milliseconds, for the share of a frame spent reading an opened chat. */
  now?: (() => number) | undefined;
}

export interface PanelData {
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
}

export interface PanelActions {
  load(): Promise<void>;
  setInput(input: string): void;
  showSettings(shown: boolean): void;
  setSettings(view: SettingsView): void;
  setMcp(status: McpStatus): void;
  /** Sends a text in the current chat; false when nothing was sent (blank, or busy). */
  send(text: string): boolean;
  /** Sends the message field's text, as `send`. */
  sendInput(): boolean;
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

export type PanelState = PanelData & PanelActions;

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
  const now = deps.now ?? (() => performance.now());
  let turn = 0;
  let opening = 0;
  // The turn the user stopped, whose end is marked.
  let stopped = 0;

  return createStore<PanelState>((set, get) => {
    const errorItem = (error: unknown): PanelItem => ({ kind: "assistant", text: deps.errorText(error) });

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

    const feed = createTurnFeed({
      turn: () => turn,
      showText: (text) => set((s) => ({ items: withText(s.items, text) })),
      handle,
      nextFrame: deps.nextFrame,
      now,
    });

    // Replacing the items (another chat, a new one) ends the reading of the
    // chat opened before.
    const opened = createOpenedChatReader({
      items: () => get().items,
      setItems: (items) => set({ items }),
      now,
      nextFrame: deps.nextFrame,
    });

    const fresh = () => {
      turn += 1;
      opened.end();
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

      sendInput: () => get().send(get().input),

      send: (raw) => {
        const text = raw.trim();
        if (text === "" || get().busy) return false;
        turn += 1;
        const number = turn;
        useCopilotStore.getState().setDraft("");
        set((s) => ({ input: "", chats: null, busy: true, items: [...s.items, { kind: "user", text }] }));
        const chatId = get().chatId;
        deps
          .withVault(() => api.send(chatId, text, deps.lang(), (event) => feed.apply(number, event)))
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
        opened.end();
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
        // The answers are read a few slices a frame (openedChat.ts); the panel
        // follows their end meanwhile.
        const items = chat.items
          .map(fromChat)
          .map((item) => (item.kind === "assistant" ? { ...item, doc: new ReplyDoc(), rev: 0 } : item));
        set({ chatId: chat.id, items, busy: false, awaiting: false, chats: null });
        opened.read();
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

/** Keeps the panel's copy of the external agents' calls equal to the page-wide one; returns the unsubscribe. */
export function mirrorMcp(store: PanelStore): () => void {
  const copy = ({ mcpItems, mcpApprovals, mcpCalls }: CopilotStore) =>
    store.setState({ mcpItems, mcpApprovals, mcpCalls });
  copy(useCopilotStore.getState());
  return useCopilotStore.subscribe(copy);
}

export const PanelStoreContext = createContext<PanelStore | null>(null);

function usePanelStore(): PanelStore {
  const store = useContext(PanelStoreContext);
  if (store === null) throw new Error("the copilot panel's store is missing");
  return store;
}

/** Reads the panel's state in a component. */
export function usePanel<U>(selector: (state: PanelData) => U): U {
  return useStore(usePanelStore(), selector);
}

export function usePanelActions(): PanelActions {
  return usePanelStore().getState();
}
