/**
 * Work that can wait for the page to have time: the rest of a long view
 * once its first screen has been painted.
 */

/**
 * The longest a frame's own work (its callbacks, layout and paint) may take
 * for the time after it to count as spare: half a frame at 60 Hz.
 */
export const SPARE_FRAME_MS = 8;

/** How long work waits for a spare frame at most, unless told otherwise. */
export const SPARE_WAIT_MS = 300;

/**
 * Runs `work` after the next frame has been painted, once the page has time
 * to spare, and at the latest `timeoutMs` after the call; answers the cancel.
 *
 * Where the engine has an idle callback, it says when the page has time.
 * Where it has none (the desktop window's engine), a frame that left time
 * says so: the task after each frame looks at how long the frame took, and
 * the work waits for the next one while the frames are busy. Running it
 * straight after the first frame instead would put it on the frame after,
 * the one that finishes the first screen.
 */
export function whenFrameSpare(work: () => void, timeoutMs = SPARE_WAIT_MS): () => void {
  const idle = globalThis.requestIdleCallback;
  if (typeof idle === "function") {
    let id: number | undefined;
    const frame = requestAnimationFrame(() => {
      id = idle(() => work(), { timeout: timeoutMs });
    });
    return () => {
      cancelAnimationFrame(frame);
      if (id !== undefined) globalThis.cancelIdleCallback(id);
    };
  }
  let frame = 0;
  let after: ReturnType<typeof setTimeout> | undefined;
  let late: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    cancelAnimationFrame(frame);
    clearTimeout(after);
    clearTimeout(late);
  };
  const run = () => {
    cancel();
    work();
  };
  const nextFrame = () => {
    frame = requestAnimationFrame((start) => {
      after = setTimeout(() => {
        if (performance.now() - start <= SPARE_FRAME_MS) run();
        else nextFrame();
      }, 0);
    });
  };
  // Frames stop in a page that is not shown: the work still runs in time.
  late = setTimeout(run, timeoutMs);
  nextFrame();
  return cancel;
}
