import { describe, expect, it } from "vitest";

import type { ChatEvent, ChatItem } from "../../api";
import type { CopilotApi } from "./api";
import { OPEN_SLICE, OPEN_TEXT } from "./openedChat";
import type { AssistantItem } from "./panelItems";
import { createPanelStore } from "./panelStore";
import { ReplyDoc } from "./reply";
import { CATCH_UP_MAX, CATCH_UP_MIN, DRAW_MS, FIRST_FRAME_TEXT, FRAME_TEXT, LEAST_TEXT, TASK_MS } from "./turnFeed";

/** The time the stores of these tests see: a frame is a 60th of a second unless a test moves it. */
let clock = 0;

/** A panel store over `api` whose frames wait in `frames` until a test runs them. */
function storeOver(api: CopilotApi, frames: ((drawn?: number) => void)[], now: () => number) {
  return createPanelStore({
    api,
    lang: () => "en",
    withVault: (call) => call(),
    errorText: String,
    confirmDelete: () => Promise.resolve(false),
    focusInput: () => undefined,
    nextFrame: (callback) => frames.push(callback),
    now,
  });
}

/** A panel store whose frames run when the test says, and the turn's event sink. */
function panelStore() {
  const frames: ((drawn?: number) => void)[] = [];
  let onEvent: (event: ChatEvent) => void = () => undefined;
  const api = {
    send: (_chat: string | null, _text: string, _lang: string, sink: (event: ChatEvent) => void) => {
      onEvent = sink;
      return new Promise<string>(() => undefined);
    },
    stop: () => Promise.resolve(),
  } as unknown as CopilotApi;
  const store = storeOver(api, frames, () => clock);
  store.getState().send("question");
  const frame = () => {
    clock += 1000 / 60;
    frames.splice(0).forEach((run) => run());
  };
  return { store, emit: (event: ChatEvent) => onEvent(event), frame, frames };
}

const replyText = (store: ReturnType<typeof panelStore>["store"]) =>
  store
    .getState()
    .items.filter((item) => item.kind === "assistant")
    .map((item) => (item.kind === "assistant" ? item.text : ""))
    .join("");

describe("a streaming answer in the panel's store", () => {
  it("shows the pieces of a frame together, at most a frame's share of text a frame, and the end after all of it", () => {
    const { store, emit, frame, frames } = panelStore();
    const big = "x".repeat(FRAME_TEXT * 2 + 10);
    emit({ type: "text", text: "a" });
    emit({ type: "text", text: "b" });
    expect(replyText(store)).toBe("");
    expect(frames).toHaveLength(1);
    emit({ type: "text", text: big });
    emit({ type: "done" });
    // The turn's first frame shows a little of it: the page renders the answer's first rows quickly.
    frame();
    expect(replyText(store)).toHaveLength(FIRST_FRAME_TEXT);
    expect(store.getState().busy).toBe(true);
    // Nothing more arrives, and the end waits behind the text: the rest is
    // shown a frame's share a frame (after the first frames' 2,048 and
    // 4,096), then the end.
    let framesRun = 0;
    while (frames.length > 0 && framesRun < 1000) {
      const before = replyText(store).length;
      frame();
      framesRun += 1;
      expect(replyText(store).length - before).toBeLessThanOrEqual(FRAME_TEXT);
    }
    expect(framesRun).toBe(4);
    expect(replyText(store)).toBe(`ab${big}`);
    expect(store.getState().busy).toBe(false);
    expect(frames).toHaveLength(0);
  });

  it("shows what arrives for a frame in that frame, and spreads a burst over the frames after it", () => {
    const { store, emit, frame } = panelStore();
    // A steady stream: 300 characters a frame are shown as they come.
    for (let n = 1; n <= 5; n++) {
      emit({ type: "text", text: "s".repeat(300) });
      frame();
      expect(replyText(store)).toHaveLength(300 * n);
    }
    // A burst of 30,000 characters in one frame, then 100 a frame: no frame
    // shows more than what arrived for it and the catch-up, and while text
    // waits every frame shows some of it, at an even pace that shows all of
    // it within a quarter of a second.
    emit({ type: "text", text: "b".repeat(30_000) });
    frame();
    const afterBurst = replyText(store).length;
    expect(afterBurst - 1500).toBe(FRAME_TEXT);
    let shown = afterBurst;
    const steps: number[] = [];
    for (let n = 0; n < 30; n++) {
      const waited = 1500 + 30_000 + 100 * n - shown;
      emit({ type: "text", text: "c".repeat(100) });
      frame();
      const now = replyText(store).length;
      if (waited > 0) {
        expect(now - shown).toBeGreaterThanOrEqual(100 + Math.min(CATCH_UP_MIN, waited));
        expect(now - shown).toBeLessThanOrEqual(100 + CATCH_UP_MAX);
        steps.push(now - shown);
      } else expect(now - shown).toBe(100);
      shown = now;
    }
    expect(steps.length).toBeLessThanOrEqual(15);
    expect(new Set(steps.slice(0, -1)).size).toBe(1);
    expect(shown).toBe(1500 + 30_000 + 100 * 30);
  });

  // A loaded machine hands the page the stream in clumps: per case, a clump
  // every `every` frames, of `clump` characters, and frames of `tick` 60ths.
  it.each([
    { every: 6, clump: 21_000, tick: 1 },
    { every: 15, clump: 52_000, tick: 1 },
    { every: 3, clump: 21_000, tick: 2 },
  ])(
    "keeps up with a stream handed over in clumps: $clump characters every $every frames",
    ({ every, clump, tick }) => {
      const { store, emit, frame, frames } = panelStore();
      const clumps = 40;
      let sent = 0;
      let frameCount = 0;
      let lastClumpAt = 0;
      let shownAt = -1;
      for (let n = 0; n < 2_000 && (frames.length > 0 || sent < clumps); n++) {
        if (n % every === 0 && sent < clumps) {
          emit({ type: "text", text: "k".repeat(clump) });
          sent += 1;
          if (sent === clumps) {
            emit({ type: "done" });
            lastClumpAt = frameCount;
          }
        }
        clock += ((tick - 1) * 1000) / 60;
        const before = replyText(store).length;
        frame();
        frameCount += 1;
        // Once the end came, all that waits is shown a frame's full share a frame.
        if (sent === clumps) {
          const shown = replyText(store).length - before;
          expect(shown).toBe(Math.min(FRAME_TEXT * tick, clumps * clump - before));
        }
        if (sent === clumps && shownAt < 0 && replyText(store).length === clumps * clump) shownAt = frameCount;
      }
      expect(replyText(store)).toHaveLength(clumps * clump);
      expect(store.getState().busy).toBe(false);
      // The end is shown within a quarter of a second of the last clump, and two frames.
      expect((shownAt - lastClumpAt) * tick).toBeLessThanOrEqual(15 + 2 * tick);
      expect(shownAt - lastClumpAt).toBeLessThanOrEqual(Math.ceil((3 * clump) / (FRAME_TEXT * tick)));
    },
  );

  it("shows a slow frame a share as large as its time", () => {
    const { store, emit, frame } = panelStore();
    emit({ type: "text", text: "z".repeat(200_000) });
    for (let n = 0; n < 5; n++) frame();
    const before = replyText(store).length;
    // A frame of a tenth of a second: six 60ths' worth of text, however much waits.
    clock += 100 - 1000 / 60;
    frame();
    expect(replyText(store)).toHaveLength(before + 6 * CATCH_UP_MAX);
  });

  it("sizes a frame's text by the time showing it takes, not by the text that waits, on a loaded machine", async () => {
    const { store, emit, frame, frames } = panelStore();
    // Showing text costs 5 ms a thousand characters, and every frame is a tenth of a second late.
    const COST = 0.005;
    let shownBefore = 0;
    const costs: number[] = [];
    const stop = store.subscribe(() => {
      const shown = replyText(store).length;
      const cost = (shown - shownBefore) * COST;
      costs.push(cost);
      clock += cost;
      shownBefore = shown;
    });
    const total = 400_000;
    emit({ type: "text", text: "z".repeat(total) });
    emit({ type: "done" });
    let n = 0;
    while (frames.length > 0 && n < 5_000) {
      clock += 100 - 1000 / 60;
      frame();
      // The render's time is read once it has run, after the frame's task.
      await Promise.resolve();
      n += 1;
    }
    stop();
    expect(replyText(store)).toHaveLength(total);
    // Past the first frames that measure it, no frame's text takes more than the task's time.
    const late = costs.slice(4).filter((cost) => cost > TASK_MS * 1.01);
    expect(late).toEqual([]);
    // Every frame still shows a fair share: the text is not left to trail.
    expect(Math.min(...costs.slice(0, -1))).toBeGreaterThanOrEqual(LEAST_TEXT * COST);
    expect(n).toBeLessThan(total / ((TASK_MS / COST) * 0.9) + 8);
  });

  it("sizes a frame's text by the time the page takes to draw it in the frame after, on a loaded machine", async () => {
    const { store, emit, frames } = panelStore();
    // Showing text takes no time, but drawing it takes 10 ms a thousand
    // characters, in the frame after the one that showed it.
    const COST = 0.01;
    let shownBefore = 0;
    let toDraw = 0;
    const stop = store.subscribe(() => {
      const shown = replyText(store).length;
      toDraw += (shown - shownBefore) * COST;
      shownBefore = shown;
    });
    const total = 400_000;
    emit({ type: "text", text: "z".repeat(total) });
    emit({ type: "done" });
    const draws: number[] = [];
    const shares: number[] = [];
    let n = 0;
    while (frames.length > 0 && n < 5_000) {
      clock += 1000 / 60 + toDraw;
      const drawn = toDraw;
      draws.push(drawn);
      toDraw = 0;
      const before = replyText(store).length;
      frames.splice(0).forEach((run) => run(drawn));
      await Promise.resolve();
      shares.push(replyText(store).length - before);
      n += 1;
    }
    stop();
    expect(replyText(store)).toHaveLength(total);
    // Past the first frames that measure it, no frame's drawing takes more than its time.
    const late = draws.slice(5).filter((drawn) => drawn > DRAW_MS * 1.01);
    expect(late).toEqual([]);
    // Every frame still shows a fair share: the text is not left to trail.
    expect(Math.min(...shares.slice(0, -1))).toBeGreaterThanOrEqual(LEAST_TEXT);
    expect(n).toBeLessThan(total / ((DRAW_MS / COST) * 0.9) + 8);
  });

  it("reads each piece once into one kept reading of the answer, and joins the text", () => {
    const { store, emit, frame } = panelStore();
    emit({ type: "text", text: "First **block**.\n\nSec" });
    frame();
    const first = store.getState().items.at(-1)!;
    emit({ type: "text", text: "ond" });
    frame();
    const second = store.getState().items.at(-1)!;
    if (first.kind !== "assistant" || second.kind !== "assistant") throw new Error("no answer");
    expect(second.doc).toBe(first.doc);
    expect(second.rev).not.toBe(first.rev);
    expect(second.text).toBe("First **block**.\n\nSecond");
    expect(second.doc!.rows.map((row) => row.lines)).toEqual([
      [
        [
          { t: "text", s: "First " },
          { t: "strong", s: "block" },
          { t: "text", s: "." },
        ],
      ],
      [[{ t: "text", s: "Second" }]],
    ]);
  });

  it("shows all the text that waited before a failure that ends the turn, the failure after the answer", () => {
    const { store, emit, frame, frames } = panelStore();
    // The answer's cap cut it inside a word; its end waits behind a frame's share.
    const cut = `${"w1 ".repeat(FRAME_TEXT)}w18`;
    emit({ type: "text", text: cut });
    const failure = { code: "ai.badResponse", params: {}, detail: "the answer passed its cap" };
    emit({ type: "error", error: failure });
    emit({ type: "done" });
    for (let n = 0; frames.length > 0 && n < 1000; n++) frame();
    const items = store.getState().items;
    expect(items.map((item) => item.kind)).toEqual(["user", "assistant", "assistant"]);
    expect(items[1]).toMatchObject({ text: cut });
    expect(items[2]).toMatchObject({ text: String(failure) });
    expect(store.getState().busy).toBe(false);
  });

  it("never cuts a character of two code units between frames", () => {
    const { store, emit, frame } = panelStore();
    // The turn's first frame ends inside the pair.
    const text = `${"y".repeat(FIRST_FRAME_TEXT - 1)}😀tail`;
    emit({ type: "text", text });
    frame();
    expect(replyText(store)).toBe("y".repeat(FIRST_FRAME_TEXT - 1));
    frame();
    expect(replyText(store)).toBe(text);
  });
});

describe("a saved chat opened in the panel", () => {
  /** A store whose `chat` call answers `items`, with frames run by the test and a clock that never moves. */
  function opened(items: ChatItem[]) {
    const frames: (() => void)[] = [];
    const api = {
      chat: (id: string) => Promise.resolve({ id, title: "t", items }),
      send: () => new Promise<string>(() => undefined),
      stop: () => Promise.resolve(),
    } as unknown as CopilotApi;
    const store = storeOver(api, frames, () => 0);
    return { store, frames, frame: () => frames.splice(0).forEach((run) => run()) };
  }

  /** What a reading shows: every row's lines and code. */
  const shown = (doc: ReplyDoc) => JSON.stringify(doc.rows.map((row) => [row.kind, row.lines, row.code, row.cont]));

  // 2 MB of Markdown: paragraphs, lists, a long code block and characters of two code units.
  const long = Array.from({ length: 4_000 }, (_, i) =>
    i % 50 === 7
      ? `\`\`\`js\n${Array.from({ length: 300 }, (_, n) => `line ${n} of ${i}`).join("\n")}\n\`\`\``
      : i % 3 === 0
        ? `- **item ${i}** 😀 ${"x".repeat(300)}`
        : `Paragraph ${i} with \`code\` and _emphasis_ ${"word ".repeat(80)}`,
  ).join("\n\n");

  it("reads a long answer a frame's share at a time, and ends with all of it read as when read whole", async () => {
    const { store, frames, frame } = opened([
      { kind: "user", text: "question" },
      { kind: "assistant", text: long },
      { kind: "user", text: "more" },
      { kind: "assistant", text: "short **end**" },
    ]);
    await store.getState().openChat("c1");
    const answer = (index: number) => store.getState().items[index] as AssistantItem;
    // The opening read one slice, and the later answer waits.
    expect(answer(1).doc!.length).toBe(OPEN_SLICE);
    expect(answer(3).doc!.length).toBe(0);
    frame();
    // A frame reads no more than its share.
    expect(answer(1).doc!.length).toBe(OPEN_SLICE + OPEN_TEXT);
    expect(answer(3).doc!.length).toBe(0);
    expect(answer(1).text).toBe(long);
    let count = 0;
    while (frames.length > 0 && count < 1_000) {
      const before = answer(1).doc!.length + answer(3).doc!.length;
      frame();
      count += 1;
      expect(answer(1).doc!.length + answer(3).doc!.length - before).toBeLessThanOrEqual(OPEN_TEXT);
    }
    // Every frame but the last read a whole share: the first frame above, then `count`.
    expect(count + 1).toBeGreaterThanOrEqual(Math.floor((long.length - OPEN_SLICE) / OPEN_TEXT));
    expect(shown(answer(1).doc!)).toBe(shown(ReplyDoc.of(long)));
    expect(shown(answer(3).doc!)).toBe(shown(ReplyDoc.of("short **end**")));
  });

  it("stops reading when another chat is shown, and keeps reading when the user asks on", async () => {
    const { store, frames, frame } = opened([
      { kind: "user", text: "question" },
      { kind: "assistant", text: long },
    ]);
    await store.getState().openChat("c1");
    frame();
    store.getState().send("next");
    while (frames.length > 0) frame();
    const answer = store.getState().items[1] as AssistantItem;
    expect(shown(answer.doc!)).toBe(shown(ReplyDoc.of(long)));
    await store.getState().openChat("c1");
    store.getState().newChat();
    frame();
    expect(frames).toHaveLength(0);
    expect(store.getState().items).toEqual([]);
  });
});
