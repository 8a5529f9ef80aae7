/**
 * Which parts of a long reply are in the page. A reply is a list of groups of
 * rows; a long code block inside a group is a list of its own, of its rows.
 * Each list keeps in the page only its parts near the box's view, with blank
 * space of their measured heights for the rest, so that each frame lays out
 * and paints about what is on screen however long the reply or the block.
 *
 * Heights are measured as parts are laid out and kept when they leave; a part
 * never laid out counts as high as what it holds, at the height per size that
 * the first ones laid out in its list had on average. The band around the
 * view is read again when the box scrolls or changes size, or a part's height
 * changes, from the boxes' places on screen.
 * One observer watches every part of the reply, so that a change above the
 * view moves the view once, however deep the part that changed.
 */
import type { RefObject } from "react";

import { following, placeScrollBy, takePagePull, watchFollowing } from "./scrollPlace";
import { type ChangedPart, viewShift } from "./viewShift";

/** A part's height before it was ever laid out, when no part of its list has been. */
const FIRST_ESTIMATE = 400;
/** What is kept in the page above and below the view: this share of the view's height, and at least MARGIN_MIN pixels. */
const MARGIN_SHARE = 1;
const MARGIN_MIN = 600;
/**
 * While the view follows the end, what is kept above it: this share of the
 * view's height, and at least FOLLOW_MARGIN_MIN pixels. What comes in at the
 * end pushes the view down about a screen a frame then, so that everything
 * above it would be new each frame: a small margin keeps the frame's layout
 * and paint to about the view. A scroll up stops the following, and the band
 * grows to its full margins.
 */
const FOLLOW_MARGIN_SHARE = 0.25;
const FOLLOW_MARGIN_MIN = 200;

/** A part of a list: its first row, which names it, and how much it holds. */
export interface Part {
  start: number;
  /**
   * What the part holds, in characters, with a line's worth for each line
   * that it starts: a part never laid out is estimated in proportion to it,
   * so that the parts' heights follow what they hold when the first parts
   * laid out are short (the start of a reply) or long.
   */
  size: number;
}

/** The parts in the page: indices `lo` to `hi`, and the blank space before and after them. */
export interface Slice {
  lo: number;
  hi: number;
  before: number;
  after: number;
}

/**
 * The parts that meet the band `top` to `bottom` (pixels from the list's
 * top), each as high as `height` says.
 */
function sliceOf(parts: readonly Part[], height: (part: Part) => number, top: number, bottom: number): Slice {
  let lo = -1;
  let hi = parts.length;
  let offset = 0;
  let before = 0;
  let after = 0;
  for (let index = 0; index < parts.length; index++) {
    const h = height(parts[index]!);
    if (lo < 0) {
      if (offset + h > top && offset < bottom) lo = index;
      else before += h;
    } else if (hi === parts.length && offset >= bottom) hi = index;
    if (index >= hi) after += h;
    offset += h;
  }
  if (lo < 0) return { lo: parts.length, hi: parts.length, before, after: 0 };
  return { lo, hi, before, after };
}

/** One list of parts: the reply's groups, or a code block's rows. */
export class PartList {
  readonly heights = new Map<number, number>();
  /** The height per size of the parts never laid out; until it is settled, each such part counts as FIRST_ESTIMATE pixels. */
  estimated: number | null = null;
  /**
   * The estimate was taken from the first whole parts measured. It then stays
   * as it is: a new estimate would move every part after the ones measured,
   * and with them what is in view.
   */
  settled = false;
  /** The band in view with its margins, in pixels from the list's top; null until it was read. */
  private band: { top: number; bottom: number } | null = null;
  /**
   * What the box showed at the last look: the height of its view, and how
   * far the box's content goes on past the list's end (what comes after the
   * list in the box).
   */
  private end: { view: number; tail: number } | null = null;
  /** The parts in the page at the last render, by their first rows. */
  private shown = { lo: -1, hi: -1 };
  private parts: readonly Part[] = [];
  /** The element the parts are laid out in. */
  container: HTMLElement | null = null;

  /** The ref of a part's element (its first row in `data-at`). */
  readonly measure: (element: HTMLElement | null) => (() => void) | undefined;
  /** The ref of the element the parts are laid out in. */
  readonly attach = (element: HTMLElement | null) => {
    this.container = element;
  };

  constructor(
    private readonly owner: ReplyWindow,
    private readonly changed: () => void,
  ) {
    this.measure = (element) => owner.track(element, this);
  }

  readonly height = (part: Part): number =>
    this.heights.get(part.start) ?? (this.estimated === null ? FIRST_ESTIMATE : part.size * this.estimated);

  /** The height the page gives the part that starts at `start`, measured or estimated. */
  heightAt(start: number): number {
    let lo = 0;
    let hi = this.parts.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const part = this.parts[mid]!;
      if (part.start === start) return this.height(part);
      if (part.start < start) lo = mid + 1;
      else hi = mid - 1;
    }
    return this.heights.get(start) ?? FIRST_ESTIMATE;
  }

  /** The parts to put in the page this render. */
  slice(parts: readonly Part[]): Slice {
    this.parts = parts;
    const band = this.bandNow();
    const slice = sliceOf(parts, this.height, band.top, band.bottom);
    this.shown = this.starts(slice);
    return slice;
  }

  /**
   * The band the parts in the page must cover. While the box's view follows
   * its end, that is the band the view will show once it is at the end of
   * what the parts hold now, wherever it is before the jump there: the parts
   * that a frame brings past the view's end are put in the page only when
   * they are what the view will show, so a frame that brings many screens
   * lays out and paints about one, not those it passes.
   */
  private bandNow(): { top: number; bottom: number } {
    const band = this.band ?? { top: 0, bottom: FIRST_ESTIMATE * 4 };
    if (this.end === null || !this.owner.following()) return band;
    let bottom = this.end.tail;
    for (let index = 0; index < this.parts.length; index++) bottom += this.height(this.parts[index]!);
    const above = Math.max(this.end.view * FOLLOW_MARGIN_SHARE, FOLLOW_MARGIN_MIN);
    return { top: bottom - this.end.view - above, bottom };
  }

  private starts(slice: Slice) {
    return { lo: this.parts[slice.lo]?.start ?? -1, hi: this.parts[slice.hi]?.start ?? -1 };
  }

  /** Reads the band in view, and asks for a render when other parts belong in the page. */
  look(view: DOMRect, box: HTMLElement): void {
    if (this.container === null) return;
    const list = this.container.getBoundingClientRect();
    const margin = Math.max(view.height * MARGIN_SHARE, MARGIN_MIN);
    this.band = { top: view.top - list.top - margin, bottom: view.bottom - list.top + margin };
    // The box's content past the list: from the list's end, where it is in
    // the content, to the content's end.
    this.end = { view: view.height, tail: box.scrollHeight - (list.bottom - view.top + box.scrollTop) };
    const band = this.bandNow();
    const now = this.starts(sliceOf(this.parts, this.height, band.top, band.bottom));
    if (now.lo !== this.shown.lo || now.hi !== this.shown.hi) this.changed();
  }

  /** Takes the estimate from the parts measured that are whole: not the last, which may still grow. */
  settle(): void {
    if (this.settled) return;
    let sum = 0;
    let size = 0;
    // The parts are in the order of their starts; the last may still grow.
    this.parts.slice(0, -1).forEach((part) => {
      const height = this.heights.get(part.start);
      if (height === undefined) return;
      sum += height;
      size += part.size;
    });
    if (size === 0) return;
    this.estimated = sum / size;
    this.settled = true;
  }
}

/** The parts of one reply in the box it scrolls in: its groups, and the rows of its long code blocks. */
export class ReplyWindow {
  /** The reply's groups. */
  readonly groups: PartList;
  private readonly lists = new Set<PartList>();
  private observer: ResizeObserver | null = null;
  /** The parts' elements in the page, and the list of each. */
  private readonly elements = new Map<HTMLElement, PartList>();
  /** The last height of each part's element in the page. */
  private readonly sizes = new WeakMap<Element, number>();
  /** The reply's width the heights were measured at: lines wrap again at another. */
  private width = -1;

  constructor(
    private readonly scroller: RefObject<HTMLElement | null>,
    changed: () => void,
  ) {
    this.groups = this.list(changed);
    this.keep(this.groups);
  }

  /** A new list of parts of this reply (a code block's rows), looked at between `keep` and `drop`. */
  list(changed: () => void): PartList {
    return new PartList(this, changed);
  }

  keep(list: PartList): void {
    this.lists.add(list);
  }

  drop(list: PartList): void {
    this.lists.delete(list);
  }

  /** Whether the box's view follows its end. */
  following(): boolean {
    const box = this.scroller.current;
    return box !== null && following(box);
  }

  /** Reads the band in view of every list. */
  private readonly look = () => {
    const box = this.scroller.current;
    if (box === null) return;
    const view = box.getBoundingClientRect();
    this.lists.forEach((list) => list.look(view, box));
  };

  /** Watches the box's scroll and size and the parts' heights; returns the end of it. */
  start(): () => void {
    const box = this.scroller.current;
    if (box === null) return () => undefined;
    this.observer = new ResizeObserver((entries) => this.resized(box, entries));
    this.observer.observe(box);
    if (this.groups.container !== null) this.observer.observe(this.groups.container);
    this.elements.forEach((_, element) => this.observer!.observe(element));
    box.addEventListener("scroll", this.look, { passive: true });
    const unwatch = watchFollowing(box, this.look);
    return () => {
      unwatch();
      box.removeEventListener("scroll", this.look);
      this.observer?.disconnect();
      this.observer = null;
    };
  }

  /** Watches a part's element of `list` while it is in the page. */
  track(element: HTMLElement | null, list: PartList): (() => void) | undefined {
    if (element === null) return undefined;
    this.elements.set(element, list);
    this.observer?.observe(element);
    return () => {
      this.elements.delete(element);
      this.observer?.unobserve(element);
    };
  }

  private resized(box: HTMLElement, entries: ResizeObserverEntry[]) {
    const own = entries.find((entry) => entry.target === this.groups.container);
    if (own !== undefined && own.contentRect.width !== this.width) {
      // Another width wraps every line again: the heights measured before no
      // longer hold. A code block's lines do not wrap; its rows keep theirs.
      this.width = own.contentRect.width;
      this.groups.heights.clear();
      this.groups.settled = false;
    }
    const viewTop = box.getBoundingClientRect().top;
    const changed: HTMLElement[] = [];
    const parts: ChangedPart[] = [];
    for (const entry of entries) {
      const element = entry.target as HTMLElement;
      const list = this.elements.get(element);
      if (list === undefined) continue;
      const start = Number(element.dataset["at"]);
      const height = entry.borderBoxSize[0]?.blockSize ?? element.offsetHeight;
      // The height the page gave the part before: its last size, or, new in the
      // page, the height its blank space had.
      const laidOut = this.sizes.get(element);
      const before = laidOut ?? list.heightAt(start);
      this.sizes.set(element, height);
      list.heights.set(start, height);
      if (height === before) continue;
      const rect = element.getBoundingClientRect();
      changed.push(element);
      parts.push({
        change: height - before,
        fresh: laidOut === undefined,
        top: rect.top,
        bottom: rect.bottom,
        outer: [],
      });
    }
    // The changed parts each one is inside, found by walking up from it.
    const indexOf = new Map(changed.map((element, index) => [element, index]));
    changed.forEach((element, index) => {
      const outer: number[] = [];
      for (let up = element.parentElement; up !== null && up !== box; up = up.parentElement) {
        const at = indexOf.get(up);
        if (at !== undefined) outer.push(at);
      }
      parts[index]!.outer = outer;
    });
    const shift = viewShift(parts, viewTop);
    this.lists.forEach((list) => list.settle());
    if (shift !== 0) placeScrollBy(box, shift);
    else takePagePull(box);
    this.look();
  }
}
