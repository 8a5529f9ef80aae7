// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The events the back end declares.

import type { CaptureLeft, CaptureRestored, JobProgress } from "./records";

export const declaredEvents = [
  "job-progress",
  "perf-tick",
  "agent-approval",
  "mcp-status",
  "agent-activity",
  "capture-restored",
  "capture-left",
] as const;

export type DeclaredEvent = (typeof declaredEvents)[number];

/** The payload of each event whose payload the back end describes. */
export interface GeneratedEventMap {
  "job-progress": JobProgress;
  "capture-restored": CaptureRestored;
  "capture-left": CaptureLeft;
}
