/**
 * Parts of the interface that the first screen does not show are not in the
 * code the page starts with: each is a loader of its own module, shown
 * through React's lazy (inside a Suspense boundary) and fetched once the
 * first screen is up and the page is idle, so that it opens at once.
 */
import { type ComponentType, lazy, type LazyExoticComponent } from "react";

/** A component of a module that is loaded on first use; `load` is the module's dynamic import. */
export function lazyPart<K extends string, C extends ComponentType<any>>(
  load: () => Promise<Record<K, C>>,
  name: K,
): LazyExoticComponent<C> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

/**
 * Without the engine's idle callback (the desktop window's engine has none),
 * loading starts this long after the call, so that the page's own start-up
 * (its first render and first calls) is not kept waiting behind the parts
 * it does not show; the splash stays up longer than this.
 */
export const PRELOAD_FALLBACK_MS = 500;

/**
 * Runs the loaders once the page is idle (at the latest after two seconds),
 * one after the other so that the page stays free for input between two
 * loads. A failed load is left for the first use to try again.
 */
export function preloadWhenIdle(loaders: readonly (() => Promise<unknown>)[]): void {
  const from = (index: number) => {
    const loader = loaders[index];
    if (loader === undefined) return;
    void loader()
      .catch(() => undefined)
      .then(() => from(index + 1));
  };
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(() => from(0), { timeout: 2000 });
  else window.setTimeout(() => from(0), PRELOAD_FALLBACK_MS);
}
