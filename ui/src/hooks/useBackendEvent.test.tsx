import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../api/fakeBridge";
import { useBackendEvent } from "./useBackendEvent";

const progress = { jobId: "j1", processed: 10, total: 100, failed: 0 };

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
