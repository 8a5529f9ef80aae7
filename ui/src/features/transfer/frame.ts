/** The frame the import and export dialogs run in: the app's toasts and confirmations, the system's file dialogs. */
import { openFileDialog, saveFileDialog } from "../../lib/desktopShell";
import { useAppStore } from "../../state/app";
import type { TransferFrame } from "./store";

export const appTransferFrame: TransferFrame = {
  toast: (kind, message) => useAppStore.getState().toast(kind, message),
  confirm: (request) => useAppStore.getState().confirm(request),
  openFile: openFileDialog,
  saveFile: saveFileDialog,
};
