// Generated from surface.json by scripts/generate-api-types.js; do not edit.
// The records the command rows name. Change the back end and run scripts/update-surface.

import type { Json } from "../types/json";

export interface CaptureRestored {
  connId: string;
  server: string;
  slowMs: number;
  sampleRate: number;
}

export interface ClipboardWriteArgs {
  label?: string | null;
  text: string;
}

export interface DialogArgs {
  options?: FileDialogOptions | null;
}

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

export interface JobProgress {
  jobId: string;
  processed: number;
  total: number | null;
  failed: number;
}

export interface ListenArgs {
  event: string;
  target: Json;
  handler: number;
}

export type NoArgs = { [key: string]: never };

export interface OpenUrlArgs {
  url: string;
}

export interface RestoreResult {
  connections: number;
  vault: VaultStatus;
}

export interface UnlistenArgs {
  event: string;
  eventId: number;
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
}

export interface VaultBackupArgs {
  password: string;
  path: string;
}

export interface VaultChangePasswordArgs {
  current: string;
  new: string;
}

export interface VaultOpenArgs {
  password: string;
  remember: boolean;
}

export interface VaultPasswordArgs {
  password: string;
}

export interface VaultRestoreArgs {
  password: string;
  path: string;
  remember: boolean;
}

export interface VaultRevealArgs {
  id: string;
}

export interface VaultStatus {
  status: "missing" | "locked" | "unlocked";
  authorized: boolean;
  migrated: number;
}
