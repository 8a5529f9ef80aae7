import { describe, expect, it } from "vitest";

import { type ChangedPart, viewShift } from "./viewShift";

/**
 * The rule as it reads, part by part against every other part: what the
 * sweep must give for every layout.
 */
function shiftByPairs(parts: readonly ChangedPart[], viewTop: number): number {
  const above = parts.map((part) => {
    const ahead = (other: ChangedPart) => other !== part && other.bottom <= part.top;
    let moved = 0;
    for (const other of parts) {
      if (ahead(other) && !other.outer.some((outer) => ahead(parts[outer]!))) moved += other.change;
    }
    return part.fresh ? part.top - moved < viewTop : part.bottom - moved <= viewTop;
  });
  let shift = 0;
  parts.forEach((part, i) => {
    if (above[i] && !part.outer.some((outer) => above[outer])) shift += part.change;
  });
  return shift;
}

/** A seeded generator, so that a failing layout can be run again. */
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  return {
    below: (n: number) => Math.floor(next() * n),
    chance: (p: number) => next() < p,
  };
}

/**
 * Parts laid out one after another, some with parts inside them (and those
 * with parts of their own), on a grid of half pixels so that places meet
 * exactly; some empty (an empty one may still hold parts), some
 * overflowing what they are in. Only some of the
 * parts changed: a part's `outer` names the changed parts it is inside.
 */
function layout(seed: number, count: number): { parts: ChangedPart[]; viewTop: number } {
  const random = generator(seed);
  const all: { top: number; bottom: number; parents: number[] }[] = [];
  const place = (top: number, room: number, parents: number[], depth: number) => {
    let at = top;
    while (at < top + room) {
      const height = random.chance(0.1) ? 0 : (1 + random.below(room)) / 2;
      const overflow = random.chance(0.05) ? random.below(20) : 0;
      const index = all.length;
      all.push({ top: at, bottom: at + height + overflow, parents });
      // An empty part may still hold parts that overflow it.
      const inside = height > 2 ? height - 2 : height === 0 && random.chance(0.5) ? 10 : 0;
      if (depth < 3 && inside > 0 && random.chance(0.4))
        place(at + random.below(2), inside, [...parents, index], depth + 1);
      if (all.length >= count) return;
      at += height + (random.chance(0.3) ? 0 : random.below(6) / 2);
    }
  };
  while (all.length < count) place(all.length === 0 ? 0 : all[all.length - 1]!.bottom, 200, [], 0);
  const changedAt = new Map<number, number>();
  all.forEach((_, i) => {
    if (random.chance(0.7)) changedAt.set(i, changedAt.size);
  });
  const parts: ChangedPart[] = [];
  changedAt.forEach((_, i) => {
    const part = all[i]!;
    parts.push({
      change: (random.below(200) - 100) / 2 || 1,
      fresh: random.chance(0.5),
      top: part.top,
      bottom: part.bottom,
      outer: part.parents.flatMap((parent) => (changedAt.has(parent) ? [changedAt.get(parent)!] : [])),
    });
  });
  const end = Math.max(1, ...all.map((part) => part.bottom));
  return { parts, viewTop: random.chance(0.2) ? all[random.below(all.length)]!.top : random.below(end * 2) / 2 };
}

describe("viewShift", () => {
  it("moves the view as the rule does, part against part, in every layout", () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const { parts, viewTop } = layout(seed, 1 + (seed % 40));
      expect({ seed, shift: viewShift(parts, viewTop) }).toEqual({ seed, shift: shiftByPairs(parts, viewTop) });
    }
  });

  it("moves the view as the rule does in a layout of hundreds of parts", () => {
    for (const seed of [7, 8, 9]) {
      const { parts, viewTop } = layout(seed, 400);
      expect(parts.length).toBeGreaterThan(200);
      expect(viewShift(parts, viewTop)).toBe(shiftByPairs(parts, viewTop));
    }
  });

  it.each([
    // Two rows that shrank above the view pull a third across its top: the
    // view moves by the two alone (the third began below the view).
    {
      name: "rows pulled across the view's top by rows that shrank",
      parts: [
        { change: -133, fresh: false, top: -796, bottom: -488, outer: [] },
        { change: -133, fresh: false, top: -488, bottom: -180, outer: [] },
        { change: -133, fresh: true, top: -180, bottom: 128, outer: [] },
      ],
      shift: -266,
    },
    // A part inside another that changed above the view counts once.
    {
      name: "a part inside another, both above the view",
      parts: [
        { change: 50, fresh: false, top: -400, bottom: -100, outer: [] },
        { change: 20, fresh: false, top: -350, bottom: -200, outer: [0] },
      ],
      shift: 50,
    },
    // Nothing above the view: the view stays.
    {
      name: "changes below the view",
      parts: [{ change: 80, fresh: false, top: 100, bottom: 300, outer: [] }],
      shift: 0,
    },
  ])("$name", ({ parts, shift }) => {
    expect(viewShift(parts, 0)).toBe(shift);
    expect(shiftByPairs(parts, 0)).toBe(shift);
  });
});
