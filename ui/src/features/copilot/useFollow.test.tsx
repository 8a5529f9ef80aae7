import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { following, placeScrollBy, USER_SCROLL_SETTLE_MS } from "./scrollPlace";
import { aroundNextReport, sizedBox, startPageLayout, stopPageLayout } from "./testLayout";
import { defaultNextFrame } from "./turnFeed";
import { scrollsUp, useFollow } from "./useFollow";

type Follow = ReturnType<typeof useFollow>;

/** A box with an end mark, following it; `follow` is what the panel calls after each change of the conversation. */
function Followed({ got }: { got: (follow: Follow) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const follow = useFollow(scroller, end);
  got(follow);
  return (
    <div data-testid="box" ref={scroller} tabIndex={0} {...follow.handlers}>
      <textarea aria-label="note" />
      <div ref={end} />
    </div>
  );
}

function setUp() {
  let current: Follow | undefined;
  render(<Followed got={(follow) => (current = follow)} />);
  const box = screen.getByTestId("box");
  const size = { height: 1000, client: 100 };
  const reads = sizedBox(box, size);
  /** The conversation grew to `height`; the panel asks to follow. */
  const grow = (height: number) => {
    size.height = height;
    act(() => current?.follow());
  };
  return { box, size, reads, grow, follow: () => current! };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 40));

beforeEach(() => startPageLayout());
afterEach(() => stopPageLayout());

describe("useFollow", () => {
  it("tells the keys that scroll a box up", () => {
    const cases: [string, { key: string; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean }, boolean][] = [
      ["PageUp", { key: "PageUp" }, true],
      ["Home", { key: "Home" }, true],
      ["ArrowUp", { key: "ArrowUp" }, true],
      ["Shift+Space", { key: " ", shiftKey: true }, true],
      ["Space", { key: " " }, false],
      ["Shift+PageUp", { key: "PageUp", shiftKey: true }, false],
      ["Alt+ArrowUp", { key: "ArrowUp", altKey: true }, false],
      ["Meta+Home", { key: "Home", metaKey: true }, false],
      ["PageDown", { key: "PageDown" }, false],
    ];
    for (const [name, key, up] of cases) {
      expect(scrollsUp({ shiftKey: false, altKey: false, metaKey: false, ...key }), name).toBe(up);
    }
  });

  it("follows the end until the user scrolls away, and again once told to or back near the end", async () => {
    const { box, grow, follow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));

    // The user's scroll up: the end grows unfollowed.
    box.scrollTop = 400;
    fireEvent.scroll(box);
    grow(1500);
    await settle();
    expect(box.scrollTop).toBe(400);

    // A message sent: the view follows the end from now on.
    act(() => follow().stickToEnd());
    grow(1600);
    await waitFor(() => expect(box.scrollTop).toBe(1600));

    // Within reach of the end, the user's own scroll takes the following up again.
    box.scrollTop = 200;
    fireEvent.scroll(box);
    box.scrollTop = 1460;
    fireEvent.scroll(box);
    grow(2000);
    await waitFor(() => expect(box.scrollTop).toBe(2000));
  });

  it("stays where the user scrolled when what they left shrinks and the page pulls the view back to the end", async () => {
    const { box, size, grow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));

    // PageUp: following stops, and the page scrolls the box up.
    fireEvent.keyDown(box, { key: "PageUp" });
    box.scrollTop = 600;
    fireEvent.scroll(box);
    // Parts the scroll brought in take their measured heights, shorter than
    // their blank space, while the panel leaves the view to the user: the
    // page pulls the view up to the end of what is left.
    size.height = 650;
    box.scrollTop = 550;
    fireEvent.scroll(box);
    // The answer goes on growing: the view is not taken along, also once
    // the user's scroll no longer holds the panel's moves back.
    grow(900);
    await new Promise((resolve) => setTimeout(resolve, USER_SCROLL_SETTLE_MS + 60));
    expect(box.scrollTop).toBe(550);

    // Scrolled down to the end by the user, the view follows again.
    box.scrollTop = 800;
    fireEvent.scroll(box);
    grow(1200);
    await waitFor(() => expect(box.scrollTop).toBe(1200));
  });

  it("jumps to the end though the panel asks again between each layout of the page and its report", async () => {
    const { box, size, grow, follow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    // The feed shows the next text in a task right after each frame: the
    // panel asks where the end is again before the page has handed over what
    // it saw at its last layout, every time.
    const askBeforeEachReport = () =>
      aroundNextReport({
        before: () => {
          act(() => follow().follow());
          askBeforeEachReport();
        },
      });
    askBeforeEachReport();
    try {
      size.height = 1500;
      await waitFor(() => expect(box.scrollTop).toBe(1500));
    } finally {
      aroundNextReport({});
    }
  });

  it("acts on a report taken after a change of the conversation in a task of its own, not in the task that changed it", async () => {
    const { box, size, reads, grow, follow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    // The page laid out a longer conversation and has a report waiting; the
    // feed's task changes the conversation again and asks where the end is.
    const inChange: number[] = [];
    aroundNextReport({
      before: () => {
        const before = reads.height;
        act(() => follow().follow());
        inChange.push(reads.height - before, box.scrollTop);
      },
    });
    size.height = 1500;
    await waitFor(() => expect(inChange).toHaveLength(2));
    // Nothing of the box's layout was read in that task, nor the view moved there.
    expect(inChange).toEqual([0, 1000]);
    await waitFor(() => expect(box.scrollTop).toBe(1500));
  });

  it("tells the parts in the box whether the view follows the end", async () => {
    const { box, grow, follow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    const steps: [string, () => void, boolean][] = [
      ["at the end", () => undefined, true],
      ["scrolled up by the user", () => ((box.scrollTop = 400), fireEvent.scroll(box)), false],
      ["a message sent", () => act(() => follow().stickToEnd()), true],
      ["PageUp", () => fireEvent.keyDown(box, { key: "PageUp" }), false],
      ["End", () => fireEvent.keyDown(box, { key: "End" }), true],
      ["Home", () => fireEvent.keyDown(box, { key: "Home" }), false],
      ["scrolled back near the end by the user", () => ((box.scrollTop = 980), fireEvent.scroll(box)), true],
    ];
    for (const [name, step, follows] of steps) {
      step();
      expect(following(box), name).toBe(follows);
    }
  });

  it("keeps following when the page pulls the view to the end of what is left just before the feed shows more text", async () => {
    const { box, size, grow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    const frames: FrameRequestCallback[] = [];
    const frame = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (callback) => frames.push(callback);
    try {
      // The feed asks for its frame; as the frame lays out, parts near the
      // end take their measured heights, shorter than their blank space, and
      // the page pulls the view up to the end of what is left.
      defaultNextFrame(() => grow(1500));
      size.height = 900;
      box.scrollTop = 800;
      frames.splice(0).forEach((callback) => callback(0));
      // The feed's task shows more text before the pull's scroll event comes.
      await waitFor(() => expect(size.height).toBe(1500));
      fireEvent.scroll(box);
    } finally {
      globalThis.requestAnimationFrame = frame;
    }
    await waitFor(() => expect(box.scrollTop).toBe(1500));
  });

  it("holds the jump while the pointer is down on the box, and takes keys typed in a field as text", async () => {
    const { box, grow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));
    fireEvent.pointerDown(box);
    grow(1300);
    await settle();
    expect(box.scrollTop).toBe(1000);
    fireEvent.pointerUp(window);
    await waitFor(() => expect(box.scrollTop).toBe(1300));

    // Home in a field edits the field; on the box it goes to the start and stops following.
    fireEvent.keyDown(screen.getByRole("textbox", { name: "note" }), { key: "Home" });
    expect(box.scrollTop).toBe(1300);
    fireEvent.keyDown(box, { key: "Home" });
    expect(box.scrollTop).toBe(0);
    grow(1400);
    await settle();
    expect(box.scrollTop).toBe(0);
    // End goes back to the end and follows it.
    fireEvent.keyDown(box, { key: "End" });
    expect(box.scrollTop).toBe(1400);
    grow(2000);
    await waitFor(() => expect(box.scrollTop).toBe(2000));
  });

  it("goes on to the end when the panel moves the view off it after a report that the end was out of view", async () => {
    const { box, size, grow } = setUp();
    grow(1000);
    await waitFor(() => expect(box.scrollTop).toBe(1000));

    // The end moves on (rows took their measured heights). Before the report
    // that it left the view comes, the page has clamped the view to the end;
    // right after it, before the next layout, a row above the view takes its
    // measured height and the panel keeps the view in place: off the end,
    // with no report to come of a mark last seen out of view.
    aroundNextReport({
      before: () => {
        box.scrollTop = 1300;
        fireEvent.scroll(box);
      },
      after: () => {
        placeScrollBy(box, -133);
        fireEvent.scroll(box);
      },
    });
    size.height = 1300;
    await settle();
    expect(box.scrollTop).not.toBe(1167);
    await waitFor(() => expect(box.scrollTop).toBe(1300));
  });
});
