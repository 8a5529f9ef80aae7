import { afterEach, describe, expect, it, vi } from "vitest";

import { deliverEnvelope, hasCallback } from "./callbacks";
import { Channel, serializeArgs } from "./channel";

type Step = { index: number; message: string } | { index: number; end: true };
const msg = (index: number): Step => ({ index, message: `m${index}` });
const end = (index: number): Step => ({ index, end: true });

function run(steps: Step[]) {
  const seen: string[] = [];
  const channel = new Channel<string>((m) => seen.push(m));
  const closedAfter: boolean[] = [];
  for (const payload of steps) {
    deliverEnvelope({ callback: channel.id, payload });
    closedAfter.push(channel.closed);
  }
  return { seen, channel, closedAfter };
}

describe("Channel delivery order", () => {
  const cases: { name: string; steps: Step[]; seen: string[]; closedAfter: boolean[] }[] = [
    {
      name: "in order, end last",
      steps: [msg(0), msg(1), msg(2), end(3)],
      seen: ["m0", "m1", "m2"],
      closedAfter: [false, false, false, true],
    },
    {
      name: "2, 0, 1 reach the handler as 0, 1, 2",
      steps: [msg(2), msg(0), msg(1), end(3)],
      seen: ["m0", "m1", "m2"],
      closedAfter: [false, false, false, true],
    },
    {
      name: "end marker before the last message closes only after it",
      steps: [msg(0), msg(1), end(3), msg(2)],
      seen: ["m0", "m1", "m2"],
      closedAfter: [false, false, false, true],
    },
    {
      name: "end marker first of all",
      steps: [end(2), msg(1), msg(0)],
      seen: ["m0", "m1"],
      closedAfter: [false, false, true],
    },
    {
      name: "empty channel closes on its end marker",
      steps: [end(0), msg(0)],
      seen: [],
      closedAfter: [true, true],
    },
    {
      name: "repeated messages are handed over once",
      steps: [msg(1), msg(1), msg(0), msg(0), msg(1), end(2)],
      seen: ["m0", "m1"],
      closedAfter: [false, false, false, false, false, true],
    },
    {
      name: "messages past a known end are dropped",
      steps: [end(1), msg(1), msg(0), msg(2)],
      seen: ["m0"],
      closedAfter: [false, false, true, true],
    },
    {
      name: "nothing is delivered after closing",
      steps: [msg(0), end(1), msg(1), msg(2)],
      seen: ["m0"],
      closedAfter: [false, true, true, true],
    },
  ];

  it.each(cases)("$name", ({ steps, seen, closedAfter }) => {
    const result = run(steps);
    expect(result.seen).toEqual(seen);
    expect(result.closedAfter).toEqual(closedAfter);
  });

  it("unregisters its callback once closed", () => {
    const { channel } = run([msg(0), end(1)]);
    expect(hasCallback(channel.id)).toBe(false);
    expect(deliverEnvelope({ callback: channel.id, payload: msg(1) })).toBe(false);
  });

  it("ignores payloads that are not channel messages", () => {
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    for (const payload of [null, "x", { index: -1, message: 1 }, { index: 0.5, message: 1 }, { index: 0 }, {}]) {
      deliverEnvelope({ callback: channel.id, payload });
    }
    deliverEnvelope({ callback: channel.id, payload: { index: 0, message: null } });
    expect(seen).toEqual([null]);
    expect(channel.closed).toBe(false);
  });

  it("hands messages to a handler set after construction", () => {
    const channel = new Channel<number>();
    const seen: number[] = [];
    channel.onmessage = (m) => seen.push(m);
    deliverEnvelope({ callback: channel.id, payload: { index: 0, message: 7 } });
    expect(seen).toEqual([7]);
  });
});

describe("Channel handler failures", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("keeps delivering and rethrows the handler's exception asynchronously", () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    const channel = new Channel<number>((m) => {
      seen.push(m);
      if (m === 1) throw new Error("handler failed on 1");
    });
    // Message 1 is released from the buffer by message 0, so the throw
    // happens in the middle of draining: 2 must still follow.
    for (const payload of [
      { index: 2, message: 2 },
      { index: 1, message: 1 },
      { index: 0, message: 0 },
    ]) {
      expect(() => deliverEnvelope({ callback: channel.id, payload })).not.toThrow();
    }
    deliverEnvelope({ callback: channel.id, payload: { index: 3, end: true } });
    expect(seen).toEqual([0, 1, 2]);
    expect(channel.closed).toBe(true);
    expect(() => vi.runAllTimers()).toThrow("handler failed on 1");
  });
});

describe("serializeArgs", () => {
  it("turns channels into their reference and notes them", () => {
    const channel = new Channel();
    const { json, hasChannel } = serializeArgs({ id: "s1", nested: { onEvent: channel }, list: [1, undefined] });
    expect(JSON.parse(json)).toEqual({ id: "s1", nested: { onEvent: `__CHANNEL__:${channel.id}` }, list: [1, null] });
    expect(hasChannel).toBe(true);
  });

  it.each([
    { name: "no arguments", args: undefined, json: "{}" },
    { name: "null arguments", args: null, json: "{}" },
    { name: "a text that looks like a channel", args: { text: "__CHANNEL__:1" }, json: '{"text":"__CHANNEL__:1"}' },
    { name: "absent optional values", args: { a: 1, b: undefined }, json: '{"a":1}' },
  ])("$name", ({ args, json }) => {
    expect(serializeArgs(args)).toEqual({ json, hasChannel: false });
  });
});
