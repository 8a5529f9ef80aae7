// Generated from surface.json by scripts/generate-api-types.js; do not edit:
// change the back end and run scripts/update-surface.
// The events the back end declares.

import type {
  AgentActivity,
  AgentApproval,
  CaptureLeft,
  CaptureRestored,
  FenceWait,
  JobProgress,
  McpStatus,
  PerfTick,
} from "./records";

export const declaredEvents = [
  "job-progress",
  "perf-tick",
  "agent-approval",
  "mcp-status",
  "agent-activity",
  "capture-restored",
  "capture-left",
  "fence-wait",
] as const;

export type DeclaredEvent = (typeof declaredEvents)[number];

/** The payload of each event whose payload the back end describes. */
export interface GeneratedEventMap {
  "job-progress": JobProgress;
  "perf-tick": PerfTick;
  "agent-approval": AgentApproval;
  "mcp-status": McpStatus;
  "agent-activity": AgentActivity;
  "capture-restored": CaptureRestored;
  "capture-left": CaptureLeft;
  "fence-wait": FenceWait;
}
