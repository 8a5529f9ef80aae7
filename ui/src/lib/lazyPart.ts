/**
 * Parts of the interface that the first screen does not show are not in the
 * code the page starts with: each is a loader of its own module, shown
 * through React's lazy (inside a Suspense boundary) and fetched while the
 * page is idle once the first screen is up, so that it opens at once.
 */
import { type ComponentType, lazy, type LazyExoticComponent } from "react";

/** A component of a module that is loaded on first use; `load` is the module's dynamic import. */
export function lazyPart<K extends string, C extends ComponentType<any>>(
  load: () => Promise<Record<K, C>>,
  name: K,
): LazyExoticComponent<C> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

/** Runs each loader once the page is idle (at the latest after two seconds); a failed load is tried again on use. */
export function preloadWhenIdle(loaders: readonly (() => Promise<unknown>)[]): void {
  const all = () => loaders.forEach((loader) => void loader().catch(() => undefined));
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(all, { timeout: 2000 });
  else window.setTimeout(all, 0);
}
