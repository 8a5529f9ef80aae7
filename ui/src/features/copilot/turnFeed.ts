/**
 * The messages of the copilot's running turn, on their way into the panel.
 * Reply text is shown a frame at a time, at most FRAME_TEXT characters a
 * frame, and what came after that text waits behind it, so a long answer
 * never holds the page for more than a frame. Each message carries its turn's
 * number; one of a turn that is no longer the current one is dropped.
 */
import type { ChatEvent } from "../../api";

/** The most reply text shown in one frame: what the page lays out well within a frame. */
export const FRAME_TEXT = 8_000;

export interface TurnFeedDeps {
  /** The number of the current turn. */
  turn: () => number;
  /** Shows a run of reply text. */
  showText: (text: string) => void;
  /** Applies any other message. */
  handle: (event: ChatEvent) => void;
  /** Runs a callback before the next paint. */
  nextFrame?: ((callback: () => void) => void) | undefined;
}

export interface TurnFeed {
  /** Takes a message of turn `number`, in the order the turn sent it. */
  apply(number: number, event: ChatEvent): void;
}

export function createTurnFeed({ turn, showText, handle, nextFrame = defaultNextFrame }: TurnFeedDeps): TurnFeed {
  // Messages waiting for the next frame, each with its turn.
  let queue: { number: number; event: ChatEvent }[] = [];
  let frameAsked = false;

  const askFrame = () => {
    if (frameAsked) return;
    frameAsked = true;
    nextFrame(pump);
  };

  const pump = () => {
    frameAsked = false;
    let budget = FRAME_TEXT;
    let batch = "";
    const showBatch = () => {
      const text = batch;
      batch = "";
      if (text !== "") showText(text);
    };
    let head = 0;
    while (head < queue.length && budget > 0) {
      const { number, event } = queue[head]!;
      if (number !== turn()) {
        head += 1;
      } else if (event.type === "text") {
        const take = textPrefix(event.text, budget);
        batch += take;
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
    queue = queue.slice(head);
    if (queue.length > 0) askFrame();
  };

  return {
    apply: (number, event) => {
      if (number !== turn()) return;
      if (event.type === "text" && event.text === "") return;
      if (event.type === "text" || queue.length > 0) {
        queue.push({ number, event });
        askFrame();
        return;
      }
      handle(event);
    },
  };
}

/** At most `size` characters from the start of `text`, never ending inside a surrogate pair. */
function textPrefix(text: string, size: number): string {
  if (text.length <= size) return text;
  const code = text.charCodeAt(size - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? size - 1 : size);
}

function defaultNextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => callback());
  else setTimeout(callback, 16);
}
