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
});
