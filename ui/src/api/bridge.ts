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

/** One listener as the back end knows it; `eventId` changes when the page is started afresh. */
interface Subscription {
  event: string;
  handlerId: number;
  eventId: number;
}

export function createBridge(door: Door): Bridge {
  const subscriptions = new Set<Subscription>();

  // The back end lost this page (its stream was away too long): every
  // listener subscribes again, under the same handler.
  door.onPageReset(() => {
    for (const subscription of subscriptions) {
      void subscribe(subscription.event, subscription.handlerId).then(
        (eventId) => {
          subscription.eventId = eventId;
        },
        () => undefined, // the next reset tries again
      );
    }
  });

  async function subscribe(event: string, handlerId: number): Promise<number> {
    const target: EventTarget = { kind: "Any" };
    const eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
    if (typeof eventId !== "number") {
      throw new BridgeError(`the back end answered listen with ${JSON.stringify(eventId)}`);
    }
    return eventId;
  }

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
    let subscription: Subscription;
    try {
      subscription = { event, handlerId, eventId: await subscribe(event, handlerId) };
    } catch (error) {
      unregisterCallback(handlerId);
      throw error;
    }
    subscriptions.add(subscription);
    let removed = false;
    return async () => {
      if (removed) return;
      removed = true;
      subscriptions.delete(subscription);
      unregisterCallback(handlerId);
      await invoke("plugin:event|unlisten", { event, eventId: subscription.eventId });
    };
  }

  return { door, call, invoke, listen };
}
