/**
 * Widths for component tests, where the DOM lays nothing out: the test says
 * how wide an element is (and how wide its content), and `resized()` tells
 * the live ResizeObservers, as the engine does after a layout change.
 * Undone by vi.restoreAllMocks() and vi.unstubAllGlobals().
 */
import { act } from "@testing-library/react";
import { vi } from "vitest";

/** An element's box width and its content's width (the box's own width when absent). */
export interface Measure {
  width: number;
  contentWidth?: number;
}

export interface FakeLayout {
  /** Calls every observer that watches an element still in the page. */
  resized(): void;
  /** How many observers are live. */
  observers(): number;
}

export function installFakeLayout(measure: (element: Element) => Measure | undefined): FakeLayout {
  const live = new Set<{ callback: ResizeObserverCallback; elements: Set<Element>; self: ResizeObserver }>();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      private entry;
      constructor(callback: ResizeObserverCallback) {
        this.entry = { callback, elements: new Set<Element>(), self: this as unknown as ResizeObserver };
        live.add(this.entry);
      }
      observe(element: Element) {
        this.entry.elements.add(element);
      }
      unobserve(element: Element) {
        this.entry.elements.delete(element);
      }
      disconnect() {
        live.delete(this.entry);
      }
    },
  );
  const width = (element: Element) => measure(element)?.width ?? 0;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    return new DOMRect(0, 0, width(this), 0);
  });
  vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) {
    return width(this);
  });
  vi.spyOn(Element.prototype, "scrollWidth", "get").mockImplementation(function (this: Element) {
    const m = measure(this);
    return Math.max(m?.width ?? 0, m?.contentWidth ?? 0);
  });
  return {
    resized: () =>
      act(() => {
        for (const { callback, elements, self } of [...live]) {
          const entries = [...elements]
            .filter((element) => element.isConnected)
            .map((target) => ({ target }) as unknown as ResizeObserverEntry);
          if (entries.length > 0) callback(entries, self);
        }
      }),
    observers: () => live.size,
  };
}
