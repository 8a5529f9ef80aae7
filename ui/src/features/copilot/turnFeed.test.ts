import { afterEach, describe, expect, it, vi } from "vitest";

import { defaultNextFrame } from "./turnFeed";

describe("defaultNextFrame", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("runs each callback once the frame has started, in a task of its own and in the order asked", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const ran: string[] = [];
    defaultNextFrame(() => ran.push("first"));
    defaultNextFrame(() => ran.push("second"));
    expect(ran).toEqual([]);
    // The frame's own callbacks run; the work waits for a task after them.
    frames.splice(0).forEach((callback) => callback(0));
    await Promise.resolve();
    expect(ran).toEqual([]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual(["first", "second"]);
  });

  it("hands each callback the time from its frame's start to its task: the frame's drawing, and what ran before it", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    let clock = 100;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const drawn: (number | undefined)[] = [];
    defaultNextFrame((ms) => drawn.push(ms));
    frames.splice(0).forEach((callback) => callback(0));
    // The page lays out and paints the frame, then runs the feed's task.
    clock += 35;
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    vi.restoreAllMocks();
    expect(drawn).toEqual([35]);
  });
});
