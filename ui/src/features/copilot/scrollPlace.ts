/**
 * Tells the conversation's own moves of its scroll from everyone else's. The
 * panel moves the box itself (the jump to the end, keeping the view in place
 * when a part above it takes its measured height) through `placeScroll`; any
 * other change of the box's scroll (wheel, keys, scroll bar, a script, the
 * page clamping it) is the user's, however it came.
 */

interface Mark {
  /** Where the panel last put the box, or where it was when last looked at. */
  top: number;
  /** The box was moved by someone else before the panel put it there, and nobody has looked at it since. */
  other: boolean;
}

const marks = new WeakMap<Element, Mark>();

/**
 * How long after a scroll of the user's the box counts as still being
 * scrolled by them: a scroll by keys or the wheel may be an animation of
 * several steps, which a move of the panel's would stop where it is.
 */
export const USER_SCROLL_SETTLE_MS = 250;
/** When the user last scrolled each box. */
const userScrolls = new WeakMap<Element, number>();

/** Notes that the user scrolled the box just now. */
export function noteUserScroll(box: HTMLElement): void {
  userScrolls.set(box, performance.now());
}

/** The user's scroll no longer holds the panel back (a message sent, a chat opened). */
export function forgetUserScroll(box: HTMLElement): void {
  userScrolls.delete(box);
}

/** How many milliseconds more the box counts as being scrolled by the user; 0 when it no longer does. */
export function userScrolling(box: HTMLElement): number {
  return Math.max(0, (userScrolls.get(box) ?? -Infinity) + USER_SCROLL_SETTLE_MS - performance.now());
}

/** Puts the box's scroll at `top`, as the panel's own move. */
export function placeScroll(box: HTMLElement, top: number): void {
  const mark = marks.get(box);
  const other = mark !== undefined && (mark.other || mark.top !== box.scrollTop);
  box.scrollTop = top;
  marks.set(box, { top: box.scrollTop, other });
}

/**
 * Moves the box's scroll by `shift` as the panel's own move, for a part above
 * the view that changed its height by as much. When that part shrank with
 * the view at the end, the page has already moved the view up, keeping it at
 * the end of what is left: the move is counted from where the panel had put
 * the box. While the user scrolls the box, it is left to them: the panel's
 * move would stop their scroll halfway.
 */
export function placeScrollBy(box: HTMLElement, shift: number): void {
  if (userScrolling(box) > 0) return;
  const mark = marks.get(box);
  const end = box.scrollHeight - box.clientHeight;
  if (mark !== undefined && !mark.other && shift < 0 && mark.top > box.scrollTop && box.scrollTop >= end - 1) {
    box.scrollTop = mark.top + shift;
    marks.set(box, { top: box.scrollTop, other: false });
    return;
  }
  placeScroll(box, box.scrollTop + shift);
}

/**
 * Takes the page's own pull of the view as where the panel put it: a view
 * the panel had put at the end, pulled up by the page to the end of what is
 * left when what it showed shrank. Called right after the page laid itself
 * out, where the pull happens: the scroll event that tells of it comes only
 * with the next frame, after the text that came since may have moved the end
 * on, and the pull would then read as the user's move away from the end.
 */
export function takePagePull(box: HTMLElement): void {
  const mark = marks.get(box);
  if (mark === undefined || mark.other) return;
  if (box.scrollTop < mark.top && box.scrollTop >= box.scrollHeight - box.clientHeight - 1)
    marks.set(box, { top: box.scrollTop, other: false });
}

/** Whether the box's scroll was moved since `settleScroll` other than by `placeScroll`. */
export function movedByOther(box: HTMLElement): boolean {
  const mark = marks.get(box);
  return mark === undefined || mark.other || mark.top !== box.scrollTop;
}

/** Where the box's scroll was last put by the panel or seen by it; undefined before either. */
export function seenScroll(box: HTMLElement): number | undefined {
  return marks.get(box)?.top;
}

/** Takes the box's scroll as it is now as seen: later moves are compared with it. */
export function settleScroll(box: HTMLElement): void {
  marks.set(box, { top: box.scrollTop, other: false });
}

/** The boxes whose view follows their end, and what looks at the box again when that starts or stops. */
const followers = new WeakMap<Element, boolean>();
const followWatchers = new WeakMap<Element, Set<() => void>>();

/**
 * Says whether the box's view follows its end: the parts in it then put in
 * the page only what the view will show once it is at the end, not what is
 * near where it is now.
 */
export function setFollowing(box: HTMLElement, on: boolean): void {
  if ((followers.get(box) ?? false) === on) return;
  followers.set(box, on);
  followWatchers.get(box)?.forEach((watch) => watch());
}

/** Whether the box's view follows its end. */
export function following(box: HTMLElement): boolean {
  return followers.get(box) ?? false;
}

/** Calls `watch` whenever the box starts or stops following its end; returns the end of it. */
export function watchFollowing(box: HTMLElement, watch: () => void): () => void {
  let watchers = followWatchers.get(box);
  if (watchers === undefined) {
    watchers = new Set();
    followWatchers.set(box, watchers);
  }
  watchers.add(watch);
  return () => watchers.delete(watch);
}
