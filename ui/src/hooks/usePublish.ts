/**
 * A view's part of the screen record: what the view shows for its tab, kept
 * in the parts store and sent to the back end by the frame's screen tracker.
 *
 *   usePublish(tabId, "filter", filterText);
 */
import { useEffect } from "react";

import { usePartsStore } from "../state/parts";

/** Publishes a view's part for its tab whenever its JSON text changes; nothing without a tab id. */
export function usePublish(tabId: string | undefined, name: string, value: unknown): void {
  const publish = usePartsStore((s) => s.publish);
  const text = JSON.stringify(value) ?? "null";
  useEffect(() => {
    if (tabId === undefined) return;
    publish(tabId, name, JSON.parse(text) as unknown);
  }, [tabId, name, text, publish]);
}
