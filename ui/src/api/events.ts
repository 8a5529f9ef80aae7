/**
 * Every back-end event the interface listens to, with its payload type: the
 * typed map of event names. `listen` and `useBackendEvent` take only these
 * names; the surface test holds `eventNames` against surface.json.
 */

import type { DeclaredEvent, GeneratedEventMap } from "./generated/events";
import type { AgentActivity, AgentApproval, McpStatus } from "./types/ai";
import type { PerfTick } from "./types/monitor";

export type { JobProgress } from "./generated/records";

/**
 * The events whose payload the back end describes come generated
 * (generated/events.ts); the others are typed here by hand.
 */
export interface EventMap extends GeneratedEventMap {
  "perf-tick": PerfTick;
  "mcp-status": McpStatus;
  "agent-activity": AgentActivity;
  "agent-approval": AgentApproval;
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
  "capture-left",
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
