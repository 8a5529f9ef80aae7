/** What the navigator and its structural operations need of the page around them. */
import { type ConfirmRequest, type Tab, type TabSpec, type ToastKind, useAppStore } from "../../state/app";

export interface NavigatorFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  openTab(spec: TabSpec): void;
  closeTabsWhere(predicate: (tab: Tab) => boolean): void;
  /** Moves the connection's refresh counter, which every view of it follows. */
  refresh(connId: string): void;
  removeConnection(connId: string): void;
}

/** The frame as the page has it. */
export const pageNavigatorFrame: NavigatorFrame = {
  toast: (kind, message) => useAppStore.getState().toast(kind, message),
  confirm: (request) => useAppStore.getState().confirm(request),
  openTab: (spec) => useAppStore.getState().openTab(spec),
  closeTabsWhere: (predicate) => useAppStore.getState().closeTabsWhere(predicate),
  refresh: (connId) => useAppStore.getState().refresh(connId),
  removeConnection: (connId) => useAppStore.getState().removeConnection(connId),
};
