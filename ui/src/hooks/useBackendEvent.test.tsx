import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { UnlistenFn } from "../api";
import { installFakeBridge } from "../api/fakeBridge";
import { deferred } from "../test/deferred";
import { type Subscribe, useBackendEvent, useSubscription } from "./useBackendEvent";

const progress = { jobId: "j1", processed: 10, total: 100, failed: 0, waiting: null };

describe("useBackendEvent", () => {
  it("hands each payload to the handler while mounted, and stops listening on unmount", async () => {
    const fake = installFakeBridge();
    const handler = vi.fn();
    const { unmount } = renderHook(() => useBackendEvent("job-progress", handler));
    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(1));

    fake.emit("job-progress", progress);
    expect(handler).toHaveBeenCalledWith(progress);
    unmount();
    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(0));
    fake.emit("job-progress", { ...progress, processed: 20 });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("calls the latest handler without listening again", async () => {
    const fake = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = renderHook(({ handler }) => useBackendEvent("job-progress", handler), {
      initialProps: { handler: first },
    });
    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(1));
    rerender({ handler: second });
    fake.emit("job-progress", progress);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(progress);
    expect(fake.listenerCount("job-progress")).toBe(1);
  });

  it("stops listening when the view is gone before the listen was confirmed", async () => {
    const fake = installFakeBridge();
    const { unmount } = renderHook(() => useBackendEvent("job-progress", () => undefined));
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.listenerCount("job-progress")).toBe(0);
  });

  it("does not listen while disabled", async () => {
    const fake = installFakeBridge();
    const { rerender } = renderHook(({ on }) => useBackendEvent("job-progress", () => undefined, on), {
      initialProps: { on: false },
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.listenerCount("job-progress")).toBe(0);
    rerender({ on: true });
    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(1));
  });
});

describe("the ready result", () => {
  it("turns true once the listen is confirmed, and false while disabled", async () => {
    const fake = installFakeBridge();
    const { result, rerender } = renderHook(({ on }) => useBackendEvent("job-progress", () => undefined, on), {
      initialProps: { on: true },
    });
    expect(result.current).toBe(false);
    await waitFor(() => expect(result.current).toBe(true));
    expect(fake.listenerCount("job-progress")).toBe(1);
    rerender({ on: false });
    expect(result.current).toBe(false);
  });

  it.each([
    ["is confirmed", (answer: ReturnType<typeof deferred<UnlistenFn>>) => answer.resolve(async () => undefined)],
    [
      "fails: the view goes on without the event",
      (answer: ReturnType<typeof deferred<UnlistenFn>>) => answer.reject(new Error("no event channel")),
    ],
  ])("over an injected back end waits until the listen %s", async (_, settle) => {
    const answer = deferred<UnlistenFn>();
    let deliver: ((payload: number) => void) | undefined;
    const subscribe: Subscribe<number> = (handler) => {
      deliver = handler;
      return answer.promise;
    };
    const handler = vi.fn();
    const { result } = renderHook(() => useSubscription(subscribe, handler));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(result.current).toBe(false);
    await act(async () => {
      settle(answer);
      await answer.promise.catch(() => undefined);
    });
    expect(result.current).toBe(true);
    deliver!(7);
    expect(handler).toHaveBeenCalledWith(7);
  });

  it("hands nothing to a view that is gone, though the back end has not stopped yet", async () => {
    let deliver: ((payload: number) => void) | undefined;
    const subscribe: Subscribe<number> = async (handler) => {
      deliver = handler;
      return () => new Promise<void>(() => undefined);
    };
    const handler = vi.fn();
    const { result, unmount } = renderHook(() => useSubscription(subscribe, handler));
    await waitFor(() => expect(result.current).toBe(true));
    unmount();
    deliver!(7);
    expect(handler).not.toHaveBeenCalled();
  });
});
