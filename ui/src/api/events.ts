/**
 * Every back-end event the interface listens to, with its payload type: the
 * typed map of event names. `listen` and `useBackendEvent` take only these
 * names; the surface test holds `eventNames` against surface.json.
 */

import type { DeclaredEvent } from "./generated/events";
import type { AgentActivity, AgentApproval, McpStatus } from "./types/ai";
import type { PerfTick } from "./types/monitor";

/** How far one long job has come; a unit belongs to the job (documents, bytes). */
export interface JobProgress {
  jobId: string;
  processed: number;
  /** Expected units; null when the job does not know. */
  total: number | null;
  failed: number;
}

/** Profiler settings a capture of an earlier session left on a connection's server, put back as it opened. */
export interface CaptureRestored {
  connId: string;
  /** The server as the capture knew it. */
  server: string;
  slowMs: number;
  sampleRate: number;
}

export interface EventMap {
  "job-progress": JobProgress;
  "perf-tick": PerfTick;
  "mcp-status": McpStatus;
  "agent-activity": AgentActivity;
  "agent-approval": AgentApproval;
  "capture-restored": CaptureRestored;
}

export type EventName = keyof EventMap;

/** The event names as data; the compiler holds the list to the map. */
export const eventNames = [
  "job-progress",
  "perf-tick",
  "mcp-status",
  "agent-activity",
  "agent-approval",
  "capture-restored",
] as const satisfies readonly EventName[];

type Unlisted = Exclude<EventName, (typeof eventNames)[number]>;
/**
 * Fails to compile when the map has an event that the list leaves out.
 * Exported only so that the compiler keeps it; nothing reads it.
 * @public
 */
export const everyEventListed: [Unlisted] extends [never] ? true : Unlisted = true;

type Undeclared = Exclude<EventName, DeclaredEvent>;
/**
 * Fails to compile when the map has an event the back end does not declare
 * (generated/events.ts). Exported only so that the compiler keeps it.
 * @public
 */
export const everyEventDeclared: [Undeclared] extends [never] ? true : Undeclared = true;
