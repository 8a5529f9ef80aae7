import { describe, expect, it } from "vitest";

import type { ChatEvent } from "../../api";
import type { CopilotApi } from "./api";
import { createPanelStore } from "./panelStore";
import { FRAME_TEXT } from "./turnFeed";

/** A panel store whose frames run when the test says, and the turn's event sink. */
function panelStore() {
  const frames: (() => void)[] = [];
  let onEvent: (event: ChatEvent) => void = () => undefined;
  const api = {
    send: (_chat: string | null, _text: string, _lang: string, sink: (event: ChatEvent) => void) => {
      onEvent = sink;
      return new Promise<string>(() => undefined);
    },
    stop: () => Promise.resolve(),
  } as unknown as CopilotApi;
  const store = createPanelStore({
    api,
    lang: () => "en",
    withVault: (call) => call(),
    errorText: String,
    confirmDelete: () => Promise.resolve(false),
    focusInput: () => undefined,
    nextFrame: (callback) => frames.push(callback),
  });
  store.getState().send("question");
  const frame = () => frames.splice(0).forEach((run) => run());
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
    frame();
    expect(replyText(store)).toHaveLength(FRAME_TEXT);
    expect(store.getState().busy).toBe(true);
    frame();
    expect(replyText(store)).toHaveLength(FRAME_TEXT * 2);
    frame();
    expect(replyText(store)).toBe(`ab${big}`);
    expect(store.getState().busy).toBe(false);
    expect(frames).toHaveLength(0);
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

  it("never cuts a character of two code units between frames", () => {
    const { store, emit, frame } = panelStore();
    const text = `${"y".repeat(FRAME_TEXT - 1)}😀tail`;
    emit({ type: "text", text });
    frame();
    expect(replyText(store)).toBe("y".repeat(FRAME_TEXT - 1));
    frame();
    expect(replyText(store)).toBe(text);
  });
});
