/**
 * The messages of the copilot's running turn, on their way into the panel.
 * Reply text is shown a frame at a time: what arrived since the frame before,
 * plus a share of what still waited, and never more than FRAME_TEXT
 * characters a 60th of a second; what came after that text waits behind it.
 * The text that waits is shown at an even pace (at least CATCH_UP_MIN and at
 * most CATCH_UP_MAX characters a 60th of a second) that would show the most
 * that waited within CATCH_UP_MS; the pace drops only once nothing waits, so
 * that text that came in bursts (a loaded machine hands the page the stream's
 * pieces in clumps) is never left to trail behind the stream, nor its end
 * shown long after it came. Once the turn's end waits behind its text,
 * nothing more of it comes: what waits is shown at FRAME_TEXT a 60th of a
 * second. A frame so draws about what the stream brought
 * in it, text that came in a burst is spread over the frames after it, and
 * slow frames take a share as large as their time. Whatever the text asks,
 * a frame's share is also sized by the time showing text took: a frame
 * whose task (its render included) took longer than TASK_MS shows less in
 * the frames after it, in proportion, and the share grows again, doubling a
 * frame, while the tasks take less than half of that; on a loaded machine
 * the text so comes in tasks that stay short, rather than in the larger
 * shares its slower frames would ask for. A turn's first frame with
 * text shows at most FIRST_FRAME_TEXT characters, and each one after it at
 * most twice as many as the one before: the page renders an answer's first
 * rows, with code it has not run yet, without a long frame. Each message carries its
 * turn's number; one of a turn that is no longer the current one is dropped.
 */
import type { ChatEvent } from "../../api";

/** The most reply text shown in a 60th of a second: what the page lays out well within a frame. */
export const FRAME_TEXT = 8_000;
/** The most reply text a turn's first frame with text shows. */
export const FIRST_FRAME_TEXT = 1_024;
/** Text that waits is shown at a pace that shows the most that waited within this many milliseconds, beyond what arrives meanwhile… */
const CATCH_UP_MS = 250;
/** …at least this many characters a 60th of a second… */
export const CATCH_UP_MIN = 256;
/** …and at most this many. */
export const CATCH_UP_MAX = 4_000;
/** A 60th of a second; a frame counts as at least one and at most six. */
const TICK = 1000 / 60;
/** The time a frame's task that shows text should take at most, the render of the text included. */
export const TASK_MS = 10;
/**
 * The time the page's drawing of a frame should take at most: its style,
 * layout and paint of the text the task before it showed, and whatever else
 * ran before the feed's next task.
 */
export const DRAW_MS = 20;
/**
 * The least text a frame shows while text waits, however slow its tasks: a
 * first frame's share. Below it a frame's own cost (the view's layout,
 * whatever text it adds) outweighs the text, and showing less would only
 * spread the answer over more frames of that cost.
 */
export const LEAST_TEXT = 1_024;

export interface TurnFeedDeps {
  /** The number of the current turn. */
  turn: () => number;
  /** Shows a run of reply text. */
  showText: (text: string) => void;
  /** Applies any other message. */
  handle: (event: ChatEvent) => void;
  /**
   * Runs a callback once the next frame has started; it gets the time the
   * page took to draw that frame, when known.
   */
  nextFrame?: ((callback: (drawn?: number) => void) => void) | undefined;
  /** The time in milliseconds. */
  now?: (() => number) | undefined;
}

export interface TurnFeed {
  /** Takes a message of turn `number`, in the order the turn sent it. */
  apply(number: number, event: ChatEvent): void;
}

export function createTurnFeed({
  turn,
  showText,
  handle,
  nextFrame = defaultNextFrame,
  now = () => performance.now(),
}: TurnFeedDeps): TurnFeed {
  // Messages waiting for the next frame, each with its turn, from queueHead
  // on: a frame moves the head past what it showed, and the shown part is
  // dropped only once it is half the array, so that a frame's cost follows
  // what it shows, not what still waits.
  let queue: { number: number; event: ChatEvent }[] = [];
  let queueHead = 0;
  let frameAsked = false;
  // Reply text that arrived since the last frame, and all that waits.
  let arrived = 0;
  let waiting = 0;
  // When the last frame showed text; the first counts as a 60th of a second.
  let lastPump: number | null = null;
  // The most text the next frame shows, growing from a turn's first frame, and that turn.
  let ramp = FIRST_FRAME_TEXT;
  let rampTurn: number | null = null;
  // The pace at which the text that waits is shown, per 60th of a second: set
  // by the most that waited, kept until nothing waits.
  let pace = 0;
  // The turn whose end waits in the queue behind its text: nothing more of it
  // comes, so what waits is shown at a frame's full share.
  let endedTurn: number | null = null;
  // The most text a frame shows by the time the last ones took, and the
  // last frame's measure: its text, whether that was all it could take, and
  // its time, taken once the render it caused has run (React renders a
  // store's change in a microtask after the task that made it).
  let timed = FRAME_TEXT * 6;
  let measured: { shown: number; full: boolean; ms: number } | null = null;

  // The text a frame shows costs two tasks: the feed's own (reading it and
  // rendering it) and the page's drawing of the frame after it. The one
  // furthest over its time sets the share.
  const learn = (drawn: number) => {
    if (measured === null) return;
    const { shown, full, ms } = measured;
    measured = null;
    const over = Math.max(ms / TASK_MS, drawn / DRAW_MS);
    if (over > 1) timed = Math.max(LEAST_TEXT, Math.floor(shown / over));
    else if (full && over < 0.5) timed = Math.min(FRAME_TEXT * 6, timed * 2);
  };

  const askFrame = () => {
    if (frameAsked) return;
    frameAsked = true;
    nextFrame(pump);
  };

  const pump = (drawn = 0) => {
    frameAsked = false;
    const time = now();
    const ticks = lastPump === null ? 1 : Math.min(6, Math.max(1, (time - lastPump) / TICK));
    lastPump = time;
    const behind = waiting - arrived;
    pace = behind <= 0 ? 0 : Math.max(pace, Math.ceil((behind * TICK) / CATCH_UP_MS));
    const catchUp = Math.min(CATCH_UP_MAX, Math.max(CATCH_UP_MIN, pace)) * ticks;
    if (rampTurn !== turn()) {
      rampTurn = turn();
      ramp = FIRST_FRAME_TEXT;
    }
    const ended = endedTurn === turn();
    learn(drawn);
    let budget = Math.floor(Math.min(FRAME_TEXT * ticks, timed, ramp, ended ? Infinity : arrived + catchUp));
    const offered = budget;
    arrived = 0;
    let shownText = false;
    let batch = "";
    const showBatch = () => {
      const text = batch;
      batch = "";
      if (text !== "") showText(text);
    };
    let head = queueHead;
    while (head < queue.length && budget > 0) {
      const { number, event } = queue[head]!;
      if (number !== turn()) {
        if (event.type === "text") waiting -= event.text.length;
        head += 1;
      } else if (event.type === "text") {
        const take = textPrefix(event.text, budget);
        batch += take;
        shownText = true;
        waiting -= take.length;
        budget -= Math.max(take.length, 1);
        if (take.length < event.text.length)
          queue[head] = { number, event: { ...event, text: event.text.slice(take.length) } };
        else head += 1;
      } else {
        showBatch();
        head += 1;
        handle(event);
      }
    }
    showBatch();
    if (shownText) {
      ramp = Math.min(ramp * 2, FRAME_TEXT * 6);
      const shown = offered - budget;
      const full = budget <= 0 && offered >= timed;
      queueMicrotask(() => (measured = { shown, full, ms: now() - time }));
    }
    queueHead = head;
    if (queueHead === queue.length) {
      queue = [];
      queueHead = 0;
    } else if (queueHead * 2 >= queue.length) {
      queue = queue.slice(queueHead);
      queueHead = 0;
    }
    if (queue.length > queueHead) askFrame();
  };

  return {
    apply: (number, event) => {
      if (number !== turn()) return;
      if (event.type === "text" && event.text === "") return;
      if (event.type === "text") {
        arrived += event.text.length;
        waiting += event.text.length;
      }
      if (event.type === "text" || queue.length > queueHead) {
        if (event.type === "done") endedTurn = number;
        queue.push({ number, event });
        askFrame();
        return;
      }
      handle(event);
    },
  };
}

/** At most `size` characters from the start of `text`, never ending inside a surrogate pair. */
export function textPrefix(text: string, size: number): string {
  if (text.length <= size) return text;
  const code = text.charCodeAt(size - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? size - 1 : size);
}

/** Callbacks waiting for their own task, in order, and the channel that runs them one a task. */
const ownTasks: (() => void)[] = [];
let ownTaskChannel: MessageChannel | null = null;

/** Runs `callback` in a task of its own, as soon as the tasks already queued have run. */
function inOwnTask(callback: () => void): void {
  if (typeof MessageChannel !== "function") {
    setTimeout(callback, 0);
    return;
  }
  if (ownTaskChannel === null) {
    ownTaskChannel = new MessageChannel();
    ownTaskChannel.port1.onmessage = () => ownTasks.shift()?.();
  }
  ownTasks.push(callback);
  ownTaskChannel.port2.postMessage(null);
}

/**
 * Runs `callback` once a frame, in a task of its own just after the frame
 * starts: what it changes is read and rendered apart from the frame's own
 * style, layout and paint, and drawn by the frame after. On a loaded machine
 * each of the two then blocks the keys and the pointer for its own time, not
 * for both together. The callback gets the time from the frame's start to
 * its task: the frame's drawing, and what else ran before it.
 */
export function defaultNextFrame(callback: (drawn?: number) => void): void {
  if (typeof requestAnimationFrame === "function")
    requestAnimationFrame(() => {
      const started = performance.now();
      inOwnTask(() => {
        beforeFeedChanges.forEach((look) => look());
        callback(performance.now() - started);
      });
    });
  else setTimeout(callback, 16);
}

/**
 * What must look at the page as the frame left it, before the feed's task
 * changes it: the conversation takes the page's own pull of the view to the
 * end of what is left, which reaches it as a scroll event only in the next
 * frame, after the text that came since has moved the end on.
 */
export const beforeFeedChanges = new Set<() => void>();
