/**
 * Listens to a back-end event while the calling view is mounted. The handler
 * may change between renders without listening again; a view that goes away
 * before the listen has been confirmed still stops listening.
 *
 *   useBackendEvent("job-progress", (progress) => {
 *     if (progress.jobId === jobId) setProgress(progress);
 *   });
 *
 * A failed listen (no event channel) is ignored: the rest of the view works
 * the same without the event.
 */
import { useEffect, useLayoutEffect, useRef } from "react";

import { type EventMap, type EventName, listen } from "../api";

export function useBackendEvent<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    if (!enabled) return;
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen(event, (message) => latest.current(message.payload)).then(
      (unlisten) => {
        if (gone) void unlisten().catch(() => undefined);
        else stop = unlisten;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      void stop?.().catch(() => undefined);
    };
  }, [event, enabled]);
}
