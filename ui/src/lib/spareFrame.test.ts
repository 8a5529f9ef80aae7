import { afterEach, describe, expect, it, vi } from "vitest";

import { SPARE_FRAME_MS, SPARE_WAIT_MS, whenFrameSpare } from "./spareFrame";

/**
 * A page's clock, timers and frames in the test's hands. `frame(cost)` draws
 * a frame whose own work takes `cost` ms, then runs the tasks due, the next
 * frame coming 16 ms after this one began (or when its work ends); `wait(ms)`
 * lets time pass without frames, as in a page that is not shown.
 */
function fakePage() {
  let now = 1000;
  let ids = 1;
  const frames = new Map<number, FrameRequestCallback>();
  const timers = new Map<number, { at: number; run: () => void }>();
  vi.stubGlobal("performance", { now: () => now });
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(ids, callback);
    return ids++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  vi.stubGlobal("setTimeout", (run: () => void, ms = 0) => {
    timers.set(ids, { at: now + ms, run });
    return ids++;
  });
  vi.stubGlobal("clearTimeout", (id: number) => timers.delete(id));
  const runDue = () => {
    for (;;) {
      const due = [...timers].filter(([, timer]) => timer.at <= now).sort((a, b) => a[1].at - b[1].at)[0];
      if (due === undefined) return;
      timers.delete(due[0]);
      due[1].run();
    }
  };
  return {
    frame(cost: number) {
      const start = now;
      const callbacks = [...frames.values()];
      frames.clear();
      for (const callback of callbacks) callback(start);
      now += cost;
      runDue();
      now = Math.max(now, start + 16);
      runDue();
    },
    wait(ms: number) {
      now += ms;
      runDue();
    },
    pending: () => frames.size + timers.size,
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("whenFrameSpare without the engine's idle callback", () => {
  it.each([
    ["the first frame leaves time", [3], 1],
    ["a frame that takes exactly the limit leaves time", [SPARE_FRAME_MS], 1],
    ["the first frame draws the view", [30, 3], 2],
    ["several frames are busy", [30, 20, SPARE_FRAME_MS + 1, 2], 4],
  ])("runs the work after the first frame that leaves time: %s", (_, costs, runsAfter) => {
    const page = fakePage();
    const work = vi.fn();
    whenFrameSpare(work);
    expect(work).not.toHaveBeenCalled();
    costs.forEach((cost, index) => {
      page.frame(cost);
      expect(work).toHaveBeenCalledTimes(index + 1 >= runsAfter ? 1 : 0);
    });
    // Once run, nothing of it is left waiting.
    page.frame(2);
    page.wait(SPARE_WAIT_MS * 2);
    expect(work).toHaveBeenCalledTimes(1);
    expect(page.pending()).toBe(0);
  });

  it("runs the work by the time limit while every frame is busy, once", () => {
    const page = fakePage();
    const work = vi.fn();
    whenFrameSpare(work, 100);
    // Frames of 30 ms: the one beginning at 90 ms ends past the limit.
    for (let i = 0; i < 3; i += 1) page.frame(30);
    expect(work).not.toHaveBeenCalled();
    page.frame(30);
    expect(work).toHaveBeenCalledTimes(1);
    page.frame(2);
    page.frame(2);
    expect(work).toHaveBeenCalledTimes(1);
    expect(page.pending()).toBe(0);
  });

  it("runs the work by the time limit when no frame comes", () => {
    const page = fakePage();
    const work = vi.fn();
    whenFrameSpare(work);
    page.wait(SPARE_WAIT_MS - 1);
    expect(work).not.toHaveBeenCalled();
    page.wait(1);
    expect(work).toHaveBeenCalledTimes(1);
    expect(page.pending()).toBe(0);
  });

  it.each([
    ["before any frame", []],
    ["after a busy frame", [30]],
  ])("never runs cancelled work: cancelled %s", (_, costs) => {
    const page = fakePage();
    const work = vi.fn();
    const cancel = whenFrameSpare(work);
    for (const cost of costs) page.frame(cost);
    cancel();
    page.frame(2);
    page.wait(SPARE_WAIT_MS * 2);
    expect(work).not.toHaveBeenCalled();
    expect(page.pending()).toBe(0);
  });
});

describe("whenFrameSpare with the engine's idle callback", () => {
  it("hands the work to it after the next frame, with the time limit", () => {
    const page = fakePage();
    const idle = vi.fn((_: IdleRequestCallback, __?: IdleRequestOptions) => 7);
    const cancelIdle = vi.fn();
    vi.stubGlobal("requestIdleCallback", idle);
    vi.stubGlobal("cancelIdleCallback", cancelIdle);
    const work = vi.fn();
    const cancel = whenFrameSpare(work, 250);
    expect(idle).not.toHaveBeenCalled();
    page.frame(30);
    expect(idle).toHaveBeenCalledTimes(1);
    expect(idle.mock.calls[0]![1]).toEqual({ timeout: 250 });
    expect(work).not.toHaveBeenCalled();
    idle.mock.calls[0]![0]({ didTimeout: false, timeRemaining: () => 10 });
    expect(work).toHaveBeenCalledTimes(1);
    cancel();
    expect(cancelIdle).toHaveBeenCalledWith(7);
  });

  it("cancels the frame it waits for when cancelled before it", () => {
    const page = fakePage();
    const idle = vi.fn(() => 1);
    vi.stubGlobal("requestIdleCallback", idle);
    vi.stubGlobal("cancelIdleCallback", vi.fn());
    whenFrameSpare(vi.fn())();
    page.frame(2);
    expect(idle).not.toHaveBeenCalled();
    expect(page.pending()).toBe(0);
  });
});
