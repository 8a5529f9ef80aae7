import { createBridge, type Bridge, type BridgeEvent, type UnlistenFn } from "./bridge";
import type { ArgsParam, CommandName, CommandResult } from "./commands";
import { detectDoor, type BridgeGlobals } from "./door";

/**
 * The one way the interface talks to the back end. Everything else in the
 * interface imports from here.
 */

export { Channel } from "./channel";
export { transformCallback, unregisterCallback } from "./callbacks";
export { BridgeError, isAppError, type AppError } from "./errors";
export type { BridgeEvent, UnlistenFn } from "./bridge";
export type { CommandArgs, CommandMap, CommandName, CommandResult, UpdateStatus } from "./commands";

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

export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return startBridge().invoke(cmd, ...args);
}

/** Listens to a back-end event from any window; resolves to the function that stops listening. */
export function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return startBridge().listen(event, handler);
}
