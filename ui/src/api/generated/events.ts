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
  "agent-activity",
  "agent-approval",
  "capture-left",
  "capture-restored",
  "fence-wait",
  "job-progress",
  "mcp-status",
  "perf-tick",
] as const;

export type DeclaredEvent = (typeof declaredEvents)[number];

/** The payload of each event whose payload the back end describes. */
export interface GeneratedEventMap {
  "agent-activity": AgentActivity;
  "agent-approval": AgentApproval;
  "capture-left": CaptureLeft;
  "capture-restored": CaptureRestored;
  "fence-wait": FenceWait;
  "job-progress": JobProgress;
  "mcp-status": McpStatus;
  "perf-tick": PerfTick;
}
