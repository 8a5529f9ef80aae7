/**
 * The application store: open connections, tabs, toasts, the one pending
 * confirmation, per-connection refresh counters and the filter that one view
 * hands to the documents view of a tab. Every view reads and changes the
 * frame's state through these actions only.
 */
import { create } from "zustand";

import type { ServerInfo } from "../api";
import type { Challenge } from "../i18n";
import { newId } from "../lib/ids";

export interface OpenConnection {
  connId: string;
  name: string;
  server: ServerInfo;
  color?: string | undefined;
  savedId?: string | undefined;
}

export type TabKind = "collection" | "database" | "performance" | "cluster" | "tools" | "shell";
export type CollectionSubTab = "documents" | "aggregations" | "schema" | "indexes";
export type ToolKind = "dump" | "restore" | "export" | "import";

export interface Tab {
  id: string;
  kind: TabKind;
  connId: string;
  db?: string | undefined;
  coll?: string | undefined;
  subTab?: CollectionSubTab | undefined;
  tool?: ToolKind | undefined;
  /** Milliseconds of the last opening; a view that watches it applies db, coll and tool again. */
  nonce: number;
}

export type TabSpec = Omit<Tab, "id" | "nonce">;

export type ToastKind = "success" | "error" | "info";

export interface Toast {
  id: string;
  kind: ToastKind;
  message: string;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  danger?: boolean | undefined;
  /** The first focus goes to Cancel instead of the confirming button. */
  focusCancel?: boolean | undefined;
  confirmText?: string | undefined;
  challenge?: Challenge | undefined;
}

export interface PendingConfirm extends ConfirmRequest {
  settle: (answer: boolean) => void;
}

export interface FilterRequest {
  tabId: string;
  filter: string;
  nonce: number;
}

/** How long a toast stays, by kind. */
export const TOAST_ERROR_MS = 8000;
export const TOAST_OTHER_MS = 3500;
const MAX_TOASTS = 5;

export interface AppState {
  connections: OpenConnection[];
  tabs: Tab[];
  activeTabId: string | null;
  showConnect: boolean;
  toasts: Toast[];
  confirmRequest: PendingConfirm | null;
  refreshKeys: Record<string, number>;
  filterRequest: FilterRequest | null;
  /** Connections whose server the last monitoring reading could not reach. */
  unreachable: string[];

  addConnection(entry: OpenConnection): void;
  setUnreachable(connId: string, unreachable: boolean): void;
  removeConnection(connId: string): void;
  setShowConnect(flag: boolean): void;
  openTab(spec: TabSpec): void;
  closeTab(id: string): void;
  closeTabsWhere(predicate: (tab: Tab) => boolean): void;
  setActiveTab(id: string): void;
  updateTab(id: string, fields: Partial<Omit<Tab, "id">>): void;
  toast(kind: ToastKind, message: string): void;
  dismissToast(id: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  resolveConfirm(answer: boolean): void;
  refresh(connId: string): void;
  requestFilter(tabId: string, filter: string): void;
}

/** The active tab's connection, or the first open one when the active tab has none. */
export function connectionInView(
  connections: readonly OpenConnection[],
  active: Tab | undefined,
): OpenConnection | undefined {
  return connections.find((c) => c.connId === active?.connId) ?? connections[0];
}

/** Two tabs show the same thing: same kind and connection, and the same target unless one per connection. */
function sameTarget(tab: Tab, spec: TabSpec): boolean {
  if (tab.kind !== spec.kind || tab.connId !== spec.connId) return false;
  if (spec.kind === "cluster" || spec.kind === "tools") return true;
  return (tab.db ?? undefined) === (spec.db ?? undefined) && (tab.coll ?? undefined) === (spec.coll ?? undefined);
}

/** The active tab after removing tabs: the same one if it survived, else the last remaining. */
function survivingActive(active: string | null, remaining: Tab[]): string | null {
  if (active !== null && remaining.some((tab) => tab.id === active)) return active;
  return remaining.at(-1)?.id ?? null;
}

const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

export const useAppStore = create<AppState>()((set, get) => ({
  connections: [],
  tabs: [],
  activeTabId: null,
  showConnect: true,
  toasts: [],
  confirmRequest: null,
  refreshKeys: {},
  filterRequest: null,
  unreachable: [],

  setUnreachable: (connId, unreachable) =>
    set((s) => {
      if (s.unreachable.includes(connId) === unreachable) return s;
      return {
        unreachable: unreachable ? [...s.unreachable, connId] : s.unreachable.filter((id) => id !== connId),
      };
    }),

  addConnection: (entry) => set((s) => ({ connections: [...s.connections, entry], showConnect: false })),

  removeConnection: (connId) =>
    set((s) => {
      const connections = s.connections.filter((c) => c.connId !== connId);
      const tabs = s.tabs.filter((t) => t.connId !== connId);
      return {
        connections,
        tabs,
        unreachable: s.unreachable.filter((id) => id !== connId),
        activeTabId: survivingActive(s.activeTabId, tabs),
        showConnect: connections.length === 0 ? true : s.showConnect,
      };
    }),

  setShowConnect: (flag) => set({ showConnect: flag }),

  openTab: (spec) =>
    set((s) => {
      const now = Date.now();
      const existing = s.tabs.find((tab) => sameTarget(tab, spec));
      if (existing !== undefined) {
        let updated: Tab = existing;
        if (spec.subTab !== undefined) updated = { ...updated, subTab: spec.subTab };
        if (spec.kind === "tools") updated = { ...updated, db: spec.db, coll: spec.coll, tool: spec.tool, nonce: now };
        return {
          tabs: updated === existing ? s.tabs : s.tabs.map((tab) => (tab.id === existing.id ? updated : tab)),
          activeTabId: existing.id,
          showConnect: false,
        };
      }
      const tab: Tab = {
        ...spec,
        id: newId(),
        nonce: now,
        subTab: spec.kind === "collection" ? (spec.subTab ?? "documents") : spec.subTab,
      };
      return { tabs: [...s.tabs, tab], activeTabId: tab.id, showConnect: false };
    }),

  closeTab: (id) =>
    set((s) => {
      const index = s.tabs.findIndex((tab) => tab.id === id);
      if (index < 0) return {};
      const tabs = s.tabs.filter((tab) => tab.id !== id);
      if (s.activeTabId !== id) return { tabs };
      const next = tabs[index] ?? tabs.at(-1);
      return { tabs, activeTabId: next?.id ?? null };
    }),

  closeTabsWhere: (predicate) =>
    set((s) => {
      const tabs = s.tabs.filter((tab) => !predicate(tab));
      return { tabs, activeTabId: survivingActive(s.activeTabId, tabs) };
    }),

  setActiveTab: (id) => set({ activeTabId: id, showConnect: false }),

  updateTab: (id, fields) => set((s) => ({ tabs: s.tabs.map((tab) => (tab.id === id ? { ...tab, ...fields } : tab)) })),

  toast: (kind, message) => {
    const entry: Toast = { id: newId(), kind, message };
    set((s) => {
      const kept = s.toasts.slice(-(MAX_TOASTS - 1));
      for (const gone of s.toasts.slice(0, s.toasts.length - kept.length)) clearToastTimer(gone.id);
      return { toasts: [...kept, entry] };
    });
    toastTimers.set(
      entry.id,
      setTimeout(() => get().dismissToast(entry.id), kind === "error" ? TOAST_ERROR_MS : TOAST_OTHER_MS),
    );
  },

  dismissToast: (id) => {
    clearToastTimer(id);
    set((s) => ({ toasts: s.toasts.filter((toast) => toast.id !== id) }));
  },

  confirm: (request) =>
    new Promise<boolean>((resolve) => {
      get().confirmRequest?.settle(false);
      set({ confirmRequest: { ...request, settle: resolve } });
    }),

  resolveConfirm: (answer) => {
    const pending = get().confirmRequest;
    if (pending === null) return;
    set({ confirmRequest: null });
    pending.settle(answer);
  },

  refresh: (connId) => set((s) => ({ refreshKeys: { ...s.refreshKeys, [connId]: (s.refreshKeys[connId] ?? 0) + 1 } })),

  requestFilter: (tabId, filter) =>
    set((s) => ({
      filterRequest: { tabId, filter, nonce: Date.now() },
      tabs: s.tabs.map((tab) => (tab.id === tabId ? { ...tab, subTab: "documents" } : tab)),
    })),
}));

function clearToastTimer(id: string): void {
  const timer = toastTimers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  toastTimers.delete(id);
}

/** Shorthands for code outside components. */
export const appStore = {
  get: () => useAppStore.getState(),
  toast: (kind: ToastKind, message: string) => useAppStore.getState().toast(kind, message),
};
