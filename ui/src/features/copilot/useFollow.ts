/**
 * How the copilot's conversation follows the end of a growing answer, and
 * when it stops: the user's scrolls, keys and pointer against the panel's
 * own jumps.
 */
import { type KeyboardEvent as ReactKeyboardEvent, type RefObject, useCallback, useEffect, useRef } from "react";

import {
  forgetUserScroll,
  movedByOther,
  noteUserScroll,
  placeScroll,
  seenScroll,
  setFollowing,
  settleScroll,
  takePagePull,
  userScrolling,
} from "./scrollPlace";
import { beforeFeedChanges } from "./turnFeed";

/** A view this close to the end follows it. */
const STICK_DISTANCE = 60;

/** Whether keys pressed in `target` edit text there rather than scroll. */
function typesText(target: EventTarget): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable ||
      target.tagName === "INPUT" ||
      target.tagName === "TEXTAREA" ||
      target.tagName === "SELECT")
  );
}

/** A key with which the page scrolls a box up: PageUp, Home, ArrowUp, Shift+Space. */
export function scrollsUp(event: { key: string; shiftKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  if (event.altKey || event.metaKey) return false;
  if (event.key === " ") return event.shiftKey;
  return !event.shiftKey && (event.key === "PageUp" || event.key === "Home" || event.key === "ArrowUp");
}

/**
 * The conversation's stick-to-end flag and its jump to the end. Every scroll
 * of the box that the panel did not make itself is the user's (wheel, keys
 * wherever the focus is, the scroll bar, a script) and sets the flag to
 * whether the view's bottom is near the end. The box's own jumps, and the
 * moves that keep the view in place while parts above it take their measured
 * height, are the panel's (`placeScroll`) and leave the flag as it is.
 *
 * The end is watched through a mark after the last item: whenever the page,
 * laying out what changed, moves the mark out of view while the flag is set,
 * the box jumps to its end. The box's height is read only then, after the page
 * laid itself out, so following the end costs no layout of its own however
 * long the conversation. Rows that take their real height once the jump
 * brings them into view move the end again; it is looked at again after each
 * jump that moved the view. While the user scrolls, or holds the pointer on
 * the box or its scroll bar, the jump waits.
 */
export function useFollow(scroller: RefObject<HTMLDivElement | null>, end: RefObject<HTMLDivElement | null>) {
  const stick = useRef(true);
  const held = useRef(false);
  const observer = useRef<IntersectionObserver | null>(null);
  const later = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  /** Sets the flag, and tells the parts in the box whether the view follows the end. */
  const setStick = useCallback(
    (on: boolean) => {
      stick.current = on;
      if (scroller.current !== null) setFollowing(scroller.current, on);
    },
    [scroller],
  );

  /** What the watch on the end mark does with the page's reports. */
  const report = useRef<IntersectionObserverCallback | null>(null);

  /** A report taken before the page handed it over, waiting for its own task. */
  const taken = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  /**
   * Asks the page where the end mark is after its next layout. A report the
   * page made at its last layout and has not handed over yet is taken first:
   * asking again would drop it, and the jump to the end it brings with it.
   * It is acted on in a task of its own, as the page would hand it over: the
   * jump reads the box's scroll, and read right after a change of the
   * conversation (this runs after each) that would lay the page out in the
   * task that changed it, adding the layout to its time.
   */
  const look = useCallback(() => {
    const mark = end.current;
    const watch = observer.current;
    if (watch === null || mark === null) return;
    const pending = watch.takeRecords();
    if (pending.length > 0) {
      clearTimeout(taken.current);
      taken.current = setTimeout(() => {
        if (observer.current === watch) report.current?.(pending, watch);
      }, 0);
    }
    watch.unobserve(mark);
    watch.observe(mark);
  }, [end]);

  useEffect(() => {
    const released = () => {
      if (!held.current) return;
      held.current = false;
      look();
    };
    const ends = ["pointerup", "pointercancel", "blur"];
    ends.forEach((name) => window.addEventListener(name, released));
    return () => {
      ends.forEach((name) => window.removeEventListener(name, released));
      clearTimeout(later.current);
      clearTimeout(taken.current);
    };
  }, [look]);

  /** A scroll of the user's: the flag follows the distance to the end. */
  const judge = useCallback(
    (box: HTMLElement) => {
      const distance = box.scrollHeight - box.scrollTop - box.clientHeight;
      const was = stick.current;
      // A move up that ends right at the end is the page pulling the view
      // back when what it showed shrank (parts taking their measured heights
      // while the user scrolls, when the panel leaves the view to them), not
      // the user going back to the end: the flag stays as it was.
      const seen = seenScroll(box);
      const pulledBack = seen !== undefined && box.scrollTop < seen && distance <= 1;
      setStick(pulledBack ? was : distance < STICK_DISTANCE);
      // A view right at the end was put there, or clamped there: nothing to wait for.
      if (distance > 1) noteUserScroll(box);
      settleScroll(box);
      // Put right at the end: the parts that scroll brought into view may
      // take their measured heights in the same frame and move the end on,
      // which the watch, having last seen the mark out of view, would not
      // report. (A view left a little above the end stays where it was put.)
      if (!was && stick.current && distance <= 1) look();
    },
    [look, setStick],
  );

  useEffect(() => {
    const box = scroller.current;
    const mark = end.current;
    if (box === null || mark === null || typeof IntersectionObserver === "undefined") return;
    settleScroll(box);
    setFollowing(box, stick.current);
    const onReport: IntersectionObserverCallback = (entries) => {
      const entry = entries.at(-1);
      if (entry === undefined || entry.isIntersecting || !stick.current || held.current) return;
      // A scroll of the user's whose event has not come yet.
      if (movedByOther(box)) judge(box);
      if (!stick.current) return;
      const wait = userScrolling(box);
      if (wait > 0) {
        clearTimeout(later.current);
        later.current = setTimeout(look, wait);
        return;
      }
      const before = box.scrollTop;
      placeScroll(box, box.scrollHeight);
      if (box.scrollTop !== before) look();
    };
    const watch = new IntersectionObserver(onReport, { root: box });
    report.current = onReport;
    observer.current = watch;
    const takePull = () => takePagePull(box);
    beforeFeedChanges.add(takePull);
    watch.observe(mark);
    return () => {
      beforeFeedChanges.delete(takePull);
      watch.disconnect();
      observer.current = null;
      report.current = null;
    };
  }, [scroller, end, look, judge]);

  /** After a change of the conversation: the end is looked at again while the flag is set. */
  const follow = useCallback(() => {
    if (stick.current) look();
  }, [look]);

  /**
   * Sets the flag for a chat opened or a message sent: the view follows the
   * end from now on, and a scroll just before does not hold the jump back.
   */
  const stickToEnd = useCallback(() => {
    setStick(true);
    if (scroller.current !== null) {
      settleScroll(scroller.current);
      forgetUserScroll(scroller.current);
    }
  }, [scroller, setStick]);

  const handlers = {
    onPointerDown: () => {
      held.current = true;
    },
    /**
     * A scroll of the user's is judged. A move of the panel's own while the
     * flag is set has the end looked at again: a part above the view that took
     * its measured height may have moved the view off the end after the last
     * report on the mark, which, seen out of view then, would not come again.
     */
    onScroll: (event: { currentTarget: HTMLElement }) => {
      if (movedByOther(event.currentTarget)) judge(event.currentTarget);
      else if (stick.current) look();
    },
    /**
     * End and Ctrl+End go to the end and follow it. The page's own scroll
     * would stop at the end it knew when the key was pressed, short of the end
     * once the parts it brings into view take their measured heights.
     */
    onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => {
      if (event.defaultPrevented || typesText(event.target)) return;
      const box = event.currentTarget;
      if (event.key === "Home" && !event.shiftKey && !event.altKey && !event.metaKey) {
        // Home and Ctrl+Home go to the start at once, as End goes to the end:
        // the engine's own scroll for Ctrl+Home may not reach a box of the page.
        event.preventDefault();
        setStick(false);
        noteUserScroll(box);
        placeScroll(box, 0);
        return;
      }
      if (scrollsUp(event)) {
        // The page scrolls the box itself, a few steps a frame apart: a jump
        // to the end as the answer grows would stop it before its first step.
        // Following stops at once; back near the end, the scroll takes it up
        // again. With nothing above the view, the key moves nothing.
        if (box.scrollTop > 0) {
          setStick(false);
          noteUserScroll(box);
        }
        return;
      }
      if (event.key !== "End" || event.shiftKey || event.altKey || event.metaKey) return;
      event.preventDefault();
      stickToEnd();
      placeScroll(box, box.scrollHeight);
      look();
    },
  };
  return { stickToEnd, follow, handlers };
}
