/** The page's layout as the conversation's tests make it up: what the copilot's following of the end reads. */
import { vi } from "vitest";

/**
 * The page's intersection observer as far as the conversation uses it: after
 * each "layout" (every few milliseconds), a target whose state changed, or one
 * observed anew, is reported in a task of its own. Until then the report
 * waits with its target: `takeRecords` takes it, and `unobserve` drops it. Whether the end mark is in view comes from
 * `endShown`, which a test sets from the box's sizes it made up, so that the
 * box's own getters count only the panel's reads.
 */
let endShown: () => boolean = () => true;
class PageObserver {
  static all = new Set<PageObserver>();
  private readonly targets = new Map<Element, boolean | null>();
  private waiting: IntersectionObserverEntry[] = [];
  constructor(private readonly callback: IntersectionObserverCallback) {
    PageObserver.all.add(this);
  }
  observe(target: Element) {
    this.targets.set(target, null);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
    this.waiting = this.waiting.filter((entry) => entry.target !== target);
  }
  takeRecords(): IntersectionObserverEntry[] {
    const taken = this.waiting;
    this.waiting = [];
    return taken;
  }
  disconnect() {
    this.targets.clear();
    this.waiting = [];
    PageObserver.all.delete(this);
  }
  laidOut() {
    const shown = endShown();
    const changed: Element[] = [];
    for (const [target, before] of [...this.targets]) {
      if (before === shown) continue;
      this.targets.set(target, shown);
      changed.push(target);
    }
    if (changed.length === 0) return;
    for (const target of changed) this.waiting.push({ target, isIntersecting: shown } as IntersectionObserverEntry);
    // The page reports what it saw at the layout in a task of its own: what
    // ran in between finds the report older than the box.
    const around = nextReport;
    nextReport = {};
    around.before?.();
    setTimeout(() => {
      for (const entry of this.takeRecords()) this.callback([entry], this as never);
      around.after?.();
    }, 0);
  }
}
let nextReport: { before?: () => void; after?: () => void } = {};

/**
 * Runs `before` once after the next layout that has something to report,
 * before its report comes, and `after` right after the report, before the
 * page lays itself out again.
 */
export function aroundNextReport(work: { before?: () => void; after?: () => void }): void {
  nextReport = work;
}
let layouts: ReturnType<typeof setInterval> | undefined;

/** Puts the observer in the page's place and lays the page out every few milliseconds. */
export function startPageLayout(): void {
  vi.stubGlobal("IntersectionObserver", PageObserver);
  layouts = setInterval(() => PageObserver.all.forEach((observer) => observer.laidOut()), 5);
}

export function stopPageLayout(): void {
  clearInterval(layouts);
  vi.unstubAllGlobals();
  PageObserver.all.clear();
  endShown = () => true;
  nextReport = {};
}

/** A box with made-up sizes whose end is in view when its scroll is within a pixel of it; counts the reads of its height. */
export function sizedBox(box: HTMLElement, size: { height: number; client: number }) {
  const reads = { height: 0 };
  Object.defineProperty(box, "scrollHeight", {
    configurable: true,
    get: () => {
      reads.height += 1;
      return size.height;
    },
  });
  Object.defineProperty(box, "clientHeight", { configurable: true, get: () => size.client });
  Object.defineProperty(box, "scrollTop", {
    configurable: true,
    writable: true,
    value: 0,
  });
  endShown = () => size.height - box.scrollTop - size.client <= 1;
  return reads;
}
