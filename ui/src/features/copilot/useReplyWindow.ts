/**
 * The React side of a reply's window (replyWindow.ts): the box a reply
 * scrolls in, handed down by a context, the window of one reply in it, and
 * the list of a long code block's rows inside that window. Each is made
 * again when what it belongs to changes (another reply, another window), and
 * asks for a render when the parts in the page change.
 */
import { createContext, type RefObject, useContext, useEffect, useReducer, useState } from "react";

import { type PartList, ReplyWindow } from "./replyWindow";

/**
 * The box a reply scrolls in. Inside one, a long reply keeps in the page only
 * its groups near the box's view, with blank space of their measured heights
 * for the rest, so that each frame lays out and paints about what is on
 * screen however long the reply. Outside one, every group is in the page.
 */
export const ReplyScroller = createContext<RefObject<HTMLElement | null> | null>(null);

function windowFor(scroller: RefObject<HTMLElement | null> | null, render: () => void): ReplyWindow | null {
  return scroller === null || typeof ResizeObserver === "undefined" ? null : new ReplyWindow(scroller, render);
}

/**
 * The window of the reply `owner` inside the box it scrolls in, or null
 * outside one. Another reply in the same place (another chat opened) starts
 * with a window of its own, with no heights.
 */
export function useReplyWindow(owner: object): ReplyWindow | null {
  const scroller = useContext(ReplyScroller);
  const [, render] = useReducer((n: number) => n + 1, 0);
  const [held, hold] = useState(() => ({ owner, win: windowFor(scroller, render) }));
  let win = held.win;
  if (held.owner !== owner) {
    const next = { owner, win: windowFor(scroller, render) };
    hold(next);
    win = next.win;
  }
  useEffect(() => win?.start(), [win]);
  return win;
}

/**
 * The list of a code block's rows inside the reply's window `win`, kept by
 * the window while the block is in the page; null outside a window. Another
 * reply in the same place has a window, and so lists, of its own.
 */
export function useCodeRows(win: ReplyWindow | null): PartList | null {
  const [, render] = useReducer((n: number) => n + 1, 0);
  const [held, hold] = useState(() => ({ win, list: win?.list(render) ?? null }));
  let list = held.list;
  if (held.win !== win) {
    list = win?.list(render) ?? null;
    hold({ win, list });
  }
  useEffect(() => {
    if (win === null || list === null) return undefined;
    win.keep(list);
    return () => win.drop(list);
  }, [win, list]);
  return list;
}
