/**
 * A bridge without a back end, for component tests: a test says what each
 * command answers, the fake records every call, and events are emitted by
 * the test. Every call and every listen is checked against the declared
 * surface; a breach is recorded (the view under test may swallow the
 * rejection) and fails the test in the component tests' set-up.
 *
 *   const fake = installFakeBridge();
 *   fake.on("list_saved_connections", () => []);
 *   render(<ConnectScreen />);
 *   expect(fake.callsOf("connect")).toEqual([{ uri: "mongodb://h" }]);
 */
import type { Bridge, BridgeEvent, UnlistenFn } from "./bridge";
import type { ArgsParam, CommandArgs, CommandName, CommandResult } from "./commands";
import type { EventMap, EventName } from "./events";
import { setBridge } from "./index";
import { isDeclaredEvent, surfaceProblem } from "./surface";

type Reply<K extends CommandName> = (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>;

export interface RecordedCall {
  cmd: string;
  args: unknown;
}

export interface FakeBridge {
  readonly bridge: Bridge;
  /** How `cmd` answers from now on; a reply that throws rejects the call with what it threw. */
  on<K extends CommandName>(cmd: K, reply: Reply<K>): void;
  /** Every call so far, in order. */
  readonly calls: readonly RecordedCall[];
  /** The arguments of every call of `cmd`, in order. */
  callsOf<K extends CommandName>(cmd: K): CommandArgs<K>[];
  /** Delivers an event to the page's current listeners. */
  emit<E extends EventName>(event: E, payload: EventMap[E]): void;
  /** How many listeners an event has now. */
  listenerCount(event: EventName): number;
}

const breaches: string[] = [];

/** The surface breaches recorded since the last call, which clears them. */
export function takeSurfaceBreaches(): string[] {
  return breaches.splice(0);
}

function createFakeBridge(): FakeBridge {
  const replies = new Map<string, (args: never) => unknown>();
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(event: BridgeEvent<unknown>) => void>>();
  let nextEventId = 1;

  async function call(cmd: string, args?: unknown): Promise<unknown> {
    calls.push({ cmd, args: args ?? {} });
    const problem = surfaceProblem(cmd, args);
    if (problem !== null) {
      breaches.push(problem);
      throw new Error(problem);
    }
    const reply = replies.get(cmd);
    if (reply === undefined) throw new Error(`the fake bridge has no reply for "${cmd}"`);
    return reply((args ?? {}) as never);
  }

  async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
    if (!isDeclaredEvent(event)) {
      const problem = `the back end declares no event "${event}"`;
      breaches.push(problem);
      throw new Error(problem);
    }
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    const entry = handler as (event: BridgeEvent<unknown>) => void;
    set.add(entry);
    return async () => {
      set.delete(entry);
    };
  }

  const bridge: Bridge = {
    door: {
      kind: "window",
      call: (cmd, json) => call(cmd, JSON.parse(json)),
      openEvents: async () => {},
      onPageReset: () => () => undefined,
    },
    call,
    invoke: <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => call(cmd, args[0]) as Promise<CommandResult<K>>,
    listen,
  };

  return {
    bridge,
    calls,
    on: (cmd, reply) => void replies.set(cmd, reply as (args: never) => unknown),
    callsOf: <K extends CommandName>(cmd: K) => calls.filter((c) => c.cmd === cmd).map((c) => c.args as CommandArgs<K>),
    emit: (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, id: nextEventId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

/** Makes a fake bridge and puts it under the whole interface. */
export function installFakeBridge(): FakeBridge {
  const fake = createFakeBridge();
  setBridge(fake.bridge);
  return fake;
}
