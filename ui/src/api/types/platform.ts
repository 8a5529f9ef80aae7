/** Records of the platform commands: file dialogs and event registration. */

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };
