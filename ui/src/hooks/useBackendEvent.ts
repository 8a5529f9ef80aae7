/**
 * Listens to a back-end event while the calling view is mounted. The handler
 * may change between renders without listening again; a view that goes away
 * before the listen has been confirmed still stops listening.
 *
 *   useBackendEvent("job-progress", (progress) => {
 *     if (progress.jobId === jobId) setProgress(progress);
 *   });
 *
 * The result is true once the view listens: a view whose command makes the
 * back end send the event at once starts the command only then, so that the
 * first event is not lost.
 *
 *   const ready = useBackendEvent("perf-tick", onTick);
 *   useEffect(() => { if (ready) void api.start(connId); }, [ready, connId]);
 *
 * A failed listen (no event channel) is ignored and counts as ready: the rest
 * of the view works the same without the event.
 *
 * `useSubscription` is the same over a view's injected back end, whose calls
 * listen for it (`api.onStatus(handler)`).
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { type EventMap, type EventName, listen, type UnlistenFn } from "../api";

/** Starts listening with a handler; resolves to the function that stops. */
export type Subscribe<P> = (handler: (payload: P) => void) => Promise<UnlistenFn>;

export function useBackendEvent<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
  enabled = true,
): boolean {
  const subscribe = useCallback<Subscribe<EventMap[E]>>(
    (deliver) => listen(event, (message) => deliver(message.payload)),
    [event],
  );
  return useSubscription(subscribe, handler, enabled);
}

/**
 * Listens through `subscribe` while mounted and enabled, and returns whether
 * the listen has been confirmed (or has failed). Listens again only when
 * `subscribe` or `enabled` changes: pass a function that keeps its identity.
 */
export function useSubscription<P>(subscribe: Subscribe<P>, handler: (payload: P) => void, enabled = true): boolean {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  // The subscription whose listen has settled; ready while it is the current one.
  const [settled, setSettled] = useState<Subscribe<P> | null>(null);

  useEffect(() => {
    if (!enabled) return;
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    subscribe((payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (unlisten) => {
        if (gone) {
          void unlisten().catch(() => undefined);
          return;
        }
        stop = unlisten;
        setSettled(() => subscribe);
      },
      () => {
        if (!gone) setSettled(() => subscribe);
      },
    );
    return () => {
      gone = true;
      void stop?.().catch(() => undefined);
    };
  }, [subscribe, enabled]);

  return enabled && settled === subscribe;
}
