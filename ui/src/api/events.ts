/**
 * Every back-end event the interface listens to, with its payload type: the
 * typed map of event names, generated from surface.json. `listen` and
 * `useBackendEvent` take only these names.
 */

import type { DeclaredEvent, GeneratedEventMap } from "./generated/events";

export type { JobProgress } from "./generated/records";

/** Every event comes generated (generated/events.ts) with its payload type. */
export type EventMap = GeneratedEventMap;

export type EventName = keyof EventMap;

type Untyped = Exclude<DeclaredEvent, EventName>;
/**
 * Fails to compile when the back end declares an event without describing
 * its payload. Exported only so that the compiler keeps it; nothing reads it.
 * @public
 */
export const everyEventTyped: [Untyped] extends [never] ? true : Untyped = true;
