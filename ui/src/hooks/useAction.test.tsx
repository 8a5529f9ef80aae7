import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { setLanguage } from "../i18n";
import { useAction } from "./useAction";

/** A piece of work that waits until the test settles it. */
function pending<T>() {
  let settle: { resolve: (value: T) => void; reject: (error: unknown) => void } = {
    resolve: () => undefined,
    reject: () => undefined,
  };
  const work = vi.fn(() => new Promise<T>((resolve, reject) => (settle = { resolve, reject })));
  return { work, settle: () => settle };
}

describe("useAction", () => {
  it("is busy while the work runs and hands back its result", async () => {
    const { work, settle } = pending<number>();
    const { result } = renderHook(() => useAction(work));
    let done: Promise<number | undefined> = Promise.resolve(undefined);
    act(() => {
      done = result.current.run();
    });
    expect(result.current.busy).toBe(true);
    await act(async () => settle().resolve(42));
    await expect(done).resolves.toBe(42);
    expect(result.current).toMatchObject({ busy: false, error: "" });
  });

  it.each([
    ["an error record", { code: "vault.wrongPassword", params: {}, detail: null }, "Wrong vault password"],
    ["a plain text", "Command x not found", "Command x not found"],
    ["an exception", new Error("socket closed"), "socket closed"],
  ])("turns %s into text, never rethrows, and clears it on the next run", async (_, failure, text) => {
    const onError = vi.fn();
    const onStart = vi.fn();
    let fail = true;
    const { result } = renderHook(() =>
      useAction(
        async () => {
          if (fail) throw failure;
          return "ok";
        },
        { onStart, onError },
      ),
    );
    await act(async () => {
      await expect(result.current.run()).resolves.toBeUndefined();
    });
    expect(result.current.error).toBe(text);
    expect(onError).toHaveBeenCalledWith(failure);

    fail = false;
    await act(async () => {
      await result.current.run();
    });
    expect(result.current.error).toBe("");
    expect(onStart).toHaveBeenCalledTimes(2);
  });

  it("stays busy until the last of two overlapping runs ends", async () => {
    const { work, settle } = pending<void>();
    const { result } = renderHook(() => useAction(work));
    act(() => void result.current.run());
    const first = settle();
    act(() => void result.current.run());
    const second = settle();
    await act(async () => first.resolve());
    expect(result.current.busy).toBe(true);
    await act(async () => second.resolve());
    expect(result.current.busy).toBe(false);
  });

  it("runs the latest work with an unchanged run function", async () => {
    const { result, rerender } = renderHook(({ value }) => useAction(async () => value), {
      initialProps: { value: 1 },
    });
    const run = result.current.run;
    rerender({ value: 2 });
    expect(result.current.run).toBe(run);
    await act(async () => {
      await expect(result.current.run()).resolves.toBe(2);
    });
  });

  it("still reports a failure that ends after the view is gone", async () => {
    const { work, settle } = pending<void>();
    const onError = vi.fn();
    const { result, unmount } = renderHook(() => useAction(work, { onError }));
    const done = result.current.run();
    unmount();
    settle().reject("late");
    await expect(done).resolves.toBeUndefined();
    await waitFor(() => expect(onError).toHaveBeenCalledWith("late"));
  });

  it("draws an error record in the current language, following a switch, until it is cleared", async () => {
    const { result } = renderHook(() =>
      useAction(async () => {
        throw { code: "mongo.unauthorized", params: {}, detail: null };
      }),
    );
    await act(async () => {
      await result.current.run();
    });
    expect(result.current.error).toBe("Not authorized to perform this operation");
    try {
      act(() => setLanguage("pt"));
      expect(result.current.error).toBe("Sem permissão para executar esta operação");
      act(() => result.current.clearError());
      expect(result.current.error).toBe("");
    } finally {
      act(() => setLanguage("en"));
    }
  });
});
