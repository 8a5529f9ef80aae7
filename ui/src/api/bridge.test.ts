import { describe, expect, it } from "vitest";

import { createBridge } from "./bridge";
import { deliverEnvelope, hasCallback } from "./callbacks";
import { Channel } from "./channel";
import type { Door } from "./door";

/** A door that records what the bridge does and answers from a script. */
function scriptedDoor(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const log: string[] = [];
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const resets = new Set<() => void>();
  const door: Door = {
    kind: "http",
    call(cmd, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      log.push(`call ${cmd}`);
      calls.push({ cmd, args });
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    openEvents() {
      log.push("open events");
      return Promise.resolve();
    },
    onPageReset(listener) {
      resets.add(listener);
      return () => void resets.delete(listener);
    },
  };
  /** What the door does when the back end has started the page afresh. */
  const reset = () => {
    for (const listener of resets) listener();
  };
  return { door, log, calls, reset };
}

describe("invoke", () => {
  it("sends an empty object for a command without arguments and returns its result", async () => {
    const { door, calls, log } = scriptedDoor(() => "0.2.2");
    const bridge = createBridge(door);
    await expect(bridge.invoke("plugin:app|version")).resolves.toBe("0.2.2");
    await bridge.invoke("parse_pipeline_stages", { pipeline: "[{$match: {}}]" });
    expect(calls).toEqual([
      { cmd: "plugin:app|version", args: {} },
      { cmd: "parse_pipeline_stages", args: { pipeline: "[{$match: {}}]" } },
    ]);
    expect(log).not.toContain("open events");
  });

  it("passes the rejection value through unchanged", async () => {
    const error = { code: "parse.expectedPipeline", params: { found: "1" }, detail: null };
    const { door } = scriptedDoor(() => {
      throw error;
    });
    await expect(createBridge(door).invoke("parse_pipeline_stages", { pipeline: "1" })).rejects.toBe(error);
  });

  it("opens the event stream before a call that carries a channel", async () => {
    const { door, log, calls } = scriptedDoor(() => "s1");
    const channel = new Channel();
    await createBridge(door).call("shell_open", { connId: "c", onEvent: channel });
    expect(log).toEqual(["open events", "call shell_open"]);
    expect(calls[0]!.args["onEvent"]).toBe(`__CHANNEL__:${channel.id}`);
  });
});

describe("listen", () => {
  it("registers a handler, receives events for it and stops on unlisten", async () => {
    const { door, log, calls } = scriptedDoor((cmd) => (cmd === "plugin:event|listen" ? 41 : null));
    const bridge = createBridge(door);
    const seen: unknown[] = [];
    const unlisten = await bridge.listen<{ n: number }>("perf-tick", (e) => seen.push(e));

    expect(log).toEqual(["open events", "call plugin:event|listen"]);
    const args = calls[0]!.args;
    expect(args).toEqual({ event: "perf-tick", target: { kind: "Any" }, handler: args["handler"] });
    const handler = args["handler"] as number;
    expect(hasCallback(handler)).toBe(true);

    deliverEnvelope({ callback: handler, payload: { event: "perf-tick", id: 41, payload: { n: 1 } } });
    expect(seen).toEqual([{ event: "perf-tick", id: 41, payload: { n: 1 } }]);

    await unlisten();
    expect(hasCallback(handler)).toBe(false);
    expect(calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "perf-tick", eventId: 41 } });
    expect(deliverEnvelope({ callback: handler, payload: { event: "perf-tick", id: 41, payload: 2 } })).toBe(false);

    await unlisten(); // a second call only finds nothing to do
    expect(calls).toHaveLength(2);
  });

  it("subscribes again, under the same handlers, when the page was started afresh", async () => {
    let nextId = 10;
    const { door, calls, reset } = scriptedDoor((cmd) => (cmd === "plugin:event|listen" ? nextId++ : null));
    const bridge = createBridge(door);
    const seen: unknown[] = [];
    await bridge.listen("perf-tick", (e) => seen.push(e));
    const unlistenJobs = await bridge.listen("job-progress", () => {});
    await unlistenJobs();
    const handler = calls[0]!.args["handler"] as number;

    reset();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const again = calls.slice(3);
    expect(again).toEqual([
      { cmd: "plugin:event|listen", args: { event: "perf-tick", target: { kind: "Any" }, handler } },
    ]);
    deliverEnvelope({ callback: handler, payload: { event: "perf-tick", id: 12, payload: 1 } });
    expect(seen).toHaveLength(1);
  });

  it("unregisters locally even when the back end's unlisten fails", async () => {
    const { door, calls } = scriptedDoor((cmd) => {
      if (cmd === "plugin:event|unlisten") throw "Command plugin:event|unlisten not found";
      return 7;
    });
    const unlisten = await createBridge(door).listen("job-progress", () => {});
    const handler = calls[0]!.args["handler"] as number;
    await expect(unlisten()).rejects.toBe("Command plugin:event|unlisten not found");
    expect(hasCallback(handler)).toBe(false);
  });

  it.each([
    [
      "a rejected listen",
      () => {
        throw "Command plugin:event|listen not found";
      },
    ],
    ["an event id that is not a number", () => "7"],
  ])("leaves no callback behind after %s", async (_name, answer) => {
    const { door, calls } = scriptedDoor(answer);
    await expect(createBridge(door).listen("mcp-status", () => {})).rejects.toBeDefined();
    expect(hasCallback(calls[0]!.args["handler"] as number)).toBe(false);
  });
});
