import { type Bridge, type BridgeEvent, createBridge, type UnlistenFn } from "./bridge";
import type { ArgsParam, CommandName, CommandResult } from "./commands";
import { type BridgeGlobals, detectDoor } from "./door";
import type { EventMap, EventName } from "./events";

/**
 * The one way the interface talks to the back end. Everything else in the
 * interface imports from here; a feature wraps the commands it uses in its
 * own api module (features/<area>/api.ts).
 */

export type { Bridge, BridgeEvent, UnlistenFn } from "./bridge";
export { Channel } from "./channel";
export { type CommandName, type CommandResult, type Target } from "./commands";
export { type AppError, isAppError } from "./errors";
export { type EventMap, type EventName, type JobProgress } from "./events";
export type * from "./types/ai";
export type * from "./types/analysis";
export type * from "./types/app";
export type * from "./types/connections";
export type * from "./types/data";
export type * from "./types/json";
export type * from "./types/monitor";
export type * from "./types/platform";
export type * from "./types/shell";
export type * from "./types/transfer";
export type * from "./types/vault";

/** The signature of `invoke`, for api modules that take it as a parameter. */
export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<CommandResult<K>>;

let bridge: Bridge | undefined;

/**
 * Picks the door and, on the loopback host, takes the token out of the
 * address. Called once when the page starts; later calls return the same bridge.
 */
export function startBridge(): Bridge {
  if (bridge === undefined) {
    const globals = globalThis as unknown as BridgeGlobals;
    bridge = createBridge(detectDoor(globals));
    if (bridge.door.kind === "http") {
      // The loopback host exists for end-to-end tests, which drive the bridge
      // through this handle; the desktop window never exposes it.
      (globalThis as { __mossgateBridge?: unknown }).__mossgateBridge = {
        call: bridge.call,
        listen: bridge.listen,
      };
    }
  }
  return bridge;
}

/**
 * Puts another bridge under the whole interface: component tests pass a fake
 * one (api/fakeBridge.ts); undefined goes back to picking the door.
 */
export function setBridge(replacement: Bridge | undefined): void {
  bridge = replacement;
}

export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return startBridge().invoke(cmd, ...args);
}

/** Listens to a back-end event from any window; resolves to the function that stops listening. */
export function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventMap[E]>) => void,
): Promise<UnlistenFn> {
  return startBridge().listen(event, handler);
}
