import { render, screen, waitFor } from "@testing-library/react";
import { Suspense } from "react";
import { describe, expect, it, vi } from "vitest";

import { lazyPart, preloadWhenIdle } from "./lazyPart";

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

  it("preloads every loader once the page is idle, a failing one without an unhandled rejection", async () => {
    const unhandled = vi.fn();
    window.addEventListener("unhandledrejection", unhandled);
    try {
      const loaders = [
        vi.fn(() => Promise.resolve({})),
        vi.fn(() => Promise.reject(new Error("offline"))),
        vi.fn(() => Promise.resolve({})),
      ];
      preloadWhenIdle(loaders);
      await waitFor(() => loaders.forEach((loader) => expect(loader).toHaveBeenCalledTimes(1)));
      // The rejection's handler runs a microtask later than the call.
      await Promise.resolve();
      await new Promise((settle) => window.setTimeout(settle, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("unhandledrejection", unhandled);
    }
  });
});
