import { transformCallback, unregisterCallback } from "./callbacks";
import { serializeArgs } from "./channel";
import type { ArgsParam, CommandName, CommandResult } from "./commands";
import type { Door } from "./door";
import { BridgeError } from "./errors";
import type { EventTarget } from "./types/platform";

/** What a listener receives for each emit of its event. */
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface Bridge {
  readonly door: Door;
  /** Calls any command by name; `invoke` is the typed form every view uses. */
  call(cmd: string, args?: unknown): Promise<unknown>;
  invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>>;
  listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn>;
}

export function createBridge(door: Door): Bridge {
  async function call(cmd: string, args?: unknown): Promise<unknown> {
    const { json, hasChannel } = serializeArgs(args);
    if (hasChannel) await door.openEvents();
    return door.call(cmd, json);
  }

  async function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
    return (await call(cmd, args[0])) as CommandResult<K>;
  }

  async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
    await door.openEvents();
    const handlerId = transformCallback<BridgeEvent<T>>(handler);
    const target: EventTarget = { kind: "Any" };
    let eventId: unknown;
    try {
      eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
    } catch (error) {
      unregisterCallback(handlerId);
      throw error;
    }
    if (typeof eventId !== "number") {
      unregisterCallback(handlerId);
      throw new BridgeError(`the back end answered listen with ${JSON.stringify(eventId)}`);
    }
    const id = eventId;
    let removed = false;
    return async () => {
      if (removed) return;
      removed = true;
      unregisterCallback(handlerId);
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  return { door, call, invoke, listen };
}
