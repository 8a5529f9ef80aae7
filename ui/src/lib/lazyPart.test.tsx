import { render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { describe, expect, it, vi } from "vitest";

import { lazyPart, PRELOAD_FALLBACK_MS, preloadWhenIdle } from "./lazyPart";

function Greeting({ name }: { name: string }) {
  return <p>Hello, {name}</p>;
}

describe("parts loaded on first use", () => {
  it("shows the named component of the loaded module with its props, loading the module once", async () => {
    const load = vi.fn(() => Promise.resolve({ Greeting, other: 1 }));
    const Part = lazyPart(load, "Greeting");
    const { rerender } = render(
      <Suspense fallback={<p>waiting</p>}>
        <Part name="Ana" />
      </Suspense>,
    );
    expect(await screen.findByText("Hello, Ana")).toBeInTheDocument();
    rerender(
      <Suspense fallback={<p>waiting</p>}>
        <Part name="Rui" />
      </Suspense>,
    );
    expect(screen.getByText("Hello, Rui")).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("preloads the loaders one after the other, after the page's start-up, past a failing one", async () => {
    vi.useFakeTimers();
    const unhandled = vi.fn();
    window.addEventListener("unhandledrejection", unhandled);
    try {
      let finishFirst = () => {};
      const first = vi.fn(() => new Promise<void>((resolve) => (finishFirst = resolve)));
      const failing = vi.fn(() => Promise.reject(new Error("offline")));
      const last = vi.fn(() => Promise.resolve({}));
      preloadWhenIdle([first, failing, last]);
      // This page has no idle callback: nothing loads during the start-up.
      await vi.advanceTimersByTimeAsync(PRELOAD_FALLBACK_MS - 1);
      expect(first).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(first).toHaveBeenCalledTimes(1);
      // The next load waits for the one before.
      await vi.advanceTimersByTimeAsync(1000);
      expect(failing).not.toHaveBeenCalled();
      finishFirst();
      await vi.advanceTimersByTimeAsync(0);
      expect(failing).toHaveBeenCalledTimes(1);
      expect(last).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(0);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("unhandledrejection", unhandled);
      vi.useRealTimers();
    }
  });
});
