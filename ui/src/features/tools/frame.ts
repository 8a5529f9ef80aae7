/** The frame the dump and restore panes run in: the app's toasts, confirmations and refresh, the system's file dialog. */
import { openFileDialog } from "../../lib/desktopShell";
import { useAppStore } from "../../state/app";
import type { ToolsFrame } from "./store";

export const appToolsFrame: ToolsFrame = {
  toast: (kind, message) => useAppStore.getState().toast(kind, message),
  confirm: (request) => useAppStore.getState().confirm(request),
  openFile: openFileDialog,
  refresh: (connId) => useAppStore.getState().refresh(connId),
};
