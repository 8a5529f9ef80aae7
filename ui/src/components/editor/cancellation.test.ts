import { describe, expect, it } from "vitest";

import { handleEditorCancellations, isEditorCancellation } from "./cancellation";

/** The editor's own cancellation error, as it makes it. */
class CancellationError extends Error {
  constructor() {
    super("Canceled");
    this.name = this.message;
  }
}

function rejection(reason: unknown): Event {
  const event = new Event("unhandledrejection", { cancelable: true });
  Object.defineProperty(event, "reason", { value: reason });
  return event;
}

describe("the editor's cancellations", () => {
  it.each([
    ["the editor's cancellation", new CancellationError(), true],
    ["another error", new Error("boom"), false],
    ["an error worded Canceled but of another name", new Error("Canceled"), false],
    ["a text", "Canceled", false],
    ["nothing", undefined, false],
  ])("%s is handled: %s", (_name, reason, handled) => {
    expect(isEditorCancellation(reason)).toBe(handled);
    const target = new EventTarget();
    handleEditorCancellations(target as unknown as Window);
    const event = rejection(reason);
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(handled);
  });
});
