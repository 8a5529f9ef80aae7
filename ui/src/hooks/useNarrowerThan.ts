/**
 * Follows an element's width with a ResizeObserver and says whether it is
 * narrower than `px`. The element is given through the returned ref.
 *
 * A width of zero is no measure (the element is hidden, for example in a tab
 * not shown): the last width stays, so that a hidden view keeps its layout.
 * Before any measure the width is null and the element counts as wide
 * enough; where the engine has no ResizeObserver, the first measure stays.
 */
import { useCallback, useLayoutEffect, useState } from "react";

export interface Narrower<T extends Element> {
  /** Ref of the element to follow. */
  ref: (element: T | null) => void;
  /** Its last measured width in CSS pixels, or null before any measure. */
  width: number | null;
  /** Whether that width is below the threshold. */
  narrower: boolean;
}

export function useNarrowerThan<T extends Element>(px: number): Narrower<T> {
  const [element, setElement] = useState<T | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  const ref = useCallback((el: T | null) => setElement(el), []);

  useLayoutEffect(() => {
    if (element === null) return;
    const measure = () => {
      const next = element.getBoundingClientRect().width;
      if (next > 0) setWidth(next);
    };
    // The first measure before the first paint, so that the element is not
    // drawn once in the wrong layout.
    measure();
    if (typeof ResizeObserver === "undefined") return;
    // The new width is set as a state: the layout it chooses is drawn in a
    // later task, not inside the observer's round, so the engine reports no
    // loop of undelivered notifications.
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);

  return { ref, width, narrower: width !== null && width < px };
}
