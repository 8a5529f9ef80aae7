/**
 * How far a change of parts' heights in one layout moves what is in view.
 *
 * A change above the view moves what is in view: the view moves with it,
 * once for a part inside another that changed above it too. A part new in
 * the page counts when its blank space began above the view; one laid out
 * before, when it ends above the view. A part is not where it was: the
 * parts before it that changed in this same layout moved it, perhaps across
 * the view's top. Their changes are taken off its place before it is
 * compared with the view's top, or a part that shrank above the view would
 * move the view by the parts after it as well.
 *
 * The parts ahead of a part are summed by a sweep over their ends, so that a
 * layout of many changed parts costs n log n, not n squared: a part's change
 * counts for every part whose top is at or below its bottom and above the
 * bottom of the first part around it that changed too (whose change holds
 * its own).
 */

/** A part whose height changed in this layout. */
export interface ChangedPart {
  /** Its new height less the height it had. */
  change: number;
  /** New in the page (its blank space had the height before). */
  fresh: boolean;
  /** Its place on screen now. */
  top: number;
  bottom: number;
  /** The indices of the changed parts it is inside. */
  outer: readonly number[];
}

/** The sum of the changes whose key is at most `key`: `keys` sorted, `sums` the running totals of their changes. */
function sumUpTo(keys: readonly number[], sums: readonly number[], key: number): number {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid]! <= key) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? 0 : sums[lo - 1]!;
}

/** The entries' keys in order, and the running totals of their changes in that order. */
function running(entries: { key: number; change: number }[]): { keys: number[]; sums: number[] } {
  entries.sort((a, b) => a.key - b.key);
  let total = 0;
  return {
    keys: entries.map((entry) => entry.key),
    sums: entries.map((entry) => (total += entry.change)),
  };
}

/** The first bottom of the parts around `part` at `outer`, leaving out `except`; Infinity when none. */
function firstOuterBottom(parts: readonly ChangedPart[], part: ChangedPart, except = -1): number {
  let first = Infinity;
  for (const index of part.outer) if (index !== except) first = Math.min(first, parts[index]!.bottom);
  return first;
}

/** How far the view at `viewTop` moves with `parts`' changes. */
export function viewShift(parts: readonly ChangedPart[], viewTop: number): number {
  // A part's change counts for the tops from its bottom up to the first
  // bottom of a part around it (never below its own bottom).
  const ends = parts.map((part) => Math.max(part.bottom, firstOuterBottom(parts, part)));
  const starts = running(parts.map((part) => ({ key: part.bottom, change: part.change })));
  const stops = running(parts.map((part, i) => ({ key: ends[i]!, change: part.change })));
  const counts = (part: ChangedPart, end: number, top: number) => part.bottom <= top && top < end;
  // The parts inside each part: a part is never ahead of itself, nor does it
  // end the count of the parts inside it as a part ahead would.
  const inner: number[][] = parts.map(() => []);
  parts.forEach((part, i) => part.outer.forEach((outer) => inner[outer]!.push(i)));
  const above = parts.map((part, i) => {
    let moved = sumUpTo(starts.keys, starts.sums, part.top) - sumUpTo(stops.keys, stops.sums, part.top);
    if (counts(part, ends[i]!, part.top)) moved -= part.change;
    for (const j of inner[i]!) {
      const other = parts[j]!;
      if (counts(other, ends[j]!, part.top)) moved -= other.change;
      if (counts(other, Math.max(other.bottom, firstOuterBottom(parts, other, i)), part.top)) moved += other.change;
    }
    return part.fresh ? part.top - moved < viewTop : part.bottom - moved <= viewTop;
  });
  let shift = 0;
  parts.forEach((part, i) => {
    if (above[i] && !part.outer.some((outer) => above[outer])) shift += part.change;
  });
  return shift;
}
