// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The records the command rows name.

import type { Json } from "../types/json";

export interface CaptureRestored {
  connId: string;
  /** The server as the capture knew it. */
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
  /** Expected units; null when the job does not know. */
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
  /** Saved connections taken from the backup. */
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
  /** A reveal of a saved password is allowed for a short while after the vault password was entered again. */
  authorized: boolean;
  /** Passwords moved from the system's credential store by this call. */
  migrated: number;
}
