/**
 * The code editor cancels its own pending work (a hover, a folding pass, a
 * delayed update) when the view moves on, and some of those promises end
 * rejected with its cancellation error and no one waiting for them: the
 * editor's host is expected to treat that error as handled, as the editor's
 * own error handler does. Other rejections are left as they are.
 */

/** The editor's cancellation error: an Error named and worded "Canceled". */
export function isEditorCancellation(reason: unknown): boolean {
  return reason instanceof Error && reason.name === "Canceled" && reason.message === "Canceled";
}

/** Marks the editor's unawaited cancellations as handled; installed once, at the page's start. */
export function handleEditorCancellations(target: Pick<Window, "addEventListener"> = window): void {
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    if (isEditorCancellation(event.reason)) event.preventDefault();
  });
}
