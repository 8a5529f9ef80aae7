import { describe, expect, it, vi } from "vitest";

import type { DocsResult, JsonDocument, StagePreview } from "../../api";
import { shownText } from "../../lib/shownFailure";
import type { AggregationApi } from "./api";
import { newStage } from "./pipeline";
import { type AggregationFrame, createAggregationStore, pipelineOf, RUN_LIMIT } from "./store";

const ns = { connId: "c1", db: "shop", coll: "orders" };
const preview = (docs: number): StagePreview => ({
  docs: Array.from({ length: docs }, (_, n) => ({ n })),
  error: null,
  skipped: false,
  elapsedMs: 1,
});
const answer = (docs: number): DocsResult => ({ docs: Array.from({ length: docs }, (_, n) => ({ n })), elapsedMs: 3 });

/** A promise settled by the test, to hold a back-end answer back. */
function held<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

/** A store over a stand-in back end whose every call succeeds, and a frame that records. */
function setUp(overrides: Partial<AggregationApi> = {}, agree = true) {
  const api: AggregationApi = {
    previewStages: vi.fn(async (_ns, stages: (string | null)[]) => stages.map(() => preview(2))),
    run: vi.fn(async () => answer(3)),
    parseStages: vi.fn(async () => [{ $match: { a: 1 } }] as JsonDocument[]),
    ...overrides,
  };
  const frame = { toast: vi.fn(), confirm: vi.fn(async () => agree) } satisfies AggregationFrame;
  const store = createAggregationStore(ns, api, frame);
  return { api, frame, store, state: () => store.getState() };
}

describe("aggregation store", () => {
  it("adds, moves and removes cards, and the last card gives way to an empty one", () => {
    const { state } = setUp();
    const first = state().stages[0]!;
    state().add(0);
    const second = state().stages[1]!;
    expect(state().stages.map((s) => s.id)).toEqual([first.id, second.id]);

    // A move past either end changes nothing.
    state().move(0, -1);
    state().move(1, 1);
    expect(state().stages.map((s) => s.id)).toEqual([first.id, second.id]);
    state().move(0, 1);
    expect(state().stages.map((s) => s.id)).toEqual([second.id, first.id]);

    state().change(1, { ...first, operator: "$limit", body: "5" });
    expect(state().stages[1]).toMatchObject({ id: first.id, operator: "$limit", body: "5" });

    state().remove(0);
    expect(state().stages.map((s) => s.id)).toEqual([first.id]);
    state().remove(0);
    expect(state().stages).toHaveLength(1);
    expect(state().stages[0]!.id).not.toBe(first.id);
    expect(state().stages[0]!.operator).toBe("$match");
  });

  it("previews every card on the sample, sending null for a disabled card, and keeps the answers by card", async () => {
    const { api, state } = setUp();
    const match = newStage("$match", "{ a: 1 }");
    const off = { ...newStage("$limit", "2"), enabled: false };
    state().choose([match, off]);
    state().setSampleSize(20);

    const running = state().preview();
    expect(state().loading).toBe(true);
    await running;

    expect(api.previewStages).toHaveBeenCalledWith(ns, ["{ $match: { a: 1 } }", null], 20);
    expect(api.run).toHaveBeenCalledWith(ns, "[]", { previewLimit: 20 });
    expect(Object.keys(state().previews)).toEqual([match.id, off.id]);
    expect(state().input).toHaveLength(3);
    expect(state().loading).toBe(false);
  });

  it("shows only the latest preview when an older answer arrives last", async () => {
    const slow = held<StagePreview[]>();
    const previewStages = vi
      .fn<AggregationApi["previewStages"]>()
      .mockReturnValueOnce(slow.promise)
      .mockResolvedValueOnce([preview(5)]);
    const { state } = setUp({ previewStages });
    const id = state().stages[0]!.id;

    const older = state().preview();
    await state().preview();
    expect(state().previews[id]!.docs).toHaveLength(5);

    slow.resolve([preview(1)]);
    await older;
    expect(state().previews[id]!.docs).toHaveLength(5);
    expect(state().loading).toBe(false);
  });

  it("shows a failed preview as a toast", async () => {
    const { frame, state } = setUp({ previewStages: vi.fn(async () => Promise.reject(new Error("sample gone"))) });
    await state().preview();
    expect(frame.toast).toHaveBeenCalledWith("error", "sample gone");
    expect(state().loading).toBe(false);
  });

  it("runs the enabled cards read-only with a limit, without asking", async () => {
    const { api, frame, state } = setUp();
    state().choose([newStage("$match", "{ a: 1 }"), { ...newStage("$out", '"copy"'), enabled: false }]);

    const running = state().run();
    await vi.waitFor(() => expect(state().running).toBe(true));
    await running;

    expect(frame.confirm).not.toHaveBeenCalled();
    expect(api.run).toHaveBeenCalledWith(ns, "[\n  { $match: { a: 1 } }\n]", {
      allowDiskUse: true,
      previewLimit: RUN_LIMIT,
    });
    expect(state().result?.docs).toHaveLength(3);
    expect(state().running).toBe(false);
    expect(frame.toast).not.toHaveBeenCalled();
  });

  it.each([
    ["runs without a limit once the user agrees", true],
    ["runs nothing when the user declines", false],
  ])("asks before a pipeline that writes, and %s", async (_name, agree) => {
    const { api, frame, state } = setUp({}, agree);
    state().choose([newStage("$match", "{}"), newStage("$merge", '{ into: "copy" }')]);
    await state().run();

    expect(frame.confirm).toHaveBeenCalledWith(
      expect.objectContaining({ danger: true, title: "Run pipeline with writes", challenge: expect.anything() }),
    );
    if (agree) {
      expect(api.run).toHaveBeenCalledWith(ns, pipelineOf(state()), { allowDiskUse: true });
      expect(frame.toast).toHaveBeenCalledWith("success", expect.any(String));
    } else {
      expect(api.run).not.toHaveBeenCalled();
      expect(state().result).toBeNull();
    }
  });

  it("in text mode lets the text as typed decide whether the run writes, never the older cards", async () => {
    const parseStages = vi.fn(async () => [{ $match: {} }, { $out: "copy" }] as JsonDocument[]);
    const { api, frame, state } = setUp({ parseStages }, false);
    state().toText();
    state().setText('[{ $match: {} }, { $out: "copy" }]');
    await state().run();

    expect(parseStages).toHaveBeenCalledWith('[{ $match: {} }, { $out: "copy" }]');
    expect(frame.confirm).toHaveBeenCalled();
    expect(api.run).not.toHaveBeenCalled();
  });

  it.each([
    ["the back end refuses the text", vi.fn(async () => Promise.reject({ code: "bad_value", message: "m" }))],
    ["a stage has two operators", vi.fn(async () => [{ $match: {}, $limit: 1 }] as JsonDocument[])],
  ])("shows why the text does not parse and runs nothing when %s", async (_name, parseStages) => {
    const { api, state } = setUp({ parseStages });
    state().toText();
    await state().run();
    expect(api.run).not.toHaveBeenCalled();
    expect(shownText(state().textError)).not.toBe("");

    // Going back to the cards fails the same way and stays in text mode; so does saving.
    await state().toStages();
    expect(state().textMode).toBe(true);
    expect(await state().stagesToSave()).toBeUndefined();
  });

  it("goes from cards to text and back, the cards made from the parsed text", async () => {
    const { state } = setUp();
    state().choose([newStage("$match", "{ b: 2 }")]);
    state().toText();
    expect(state()).toMatchObject({ textMode: true, text: "[\n  { $match: { b: 2 } }\n]" });

    state().setText("[{ $match: { a: 1 } }]");
    await state().toStages();
    expect(state().textMode).toBe(false);
    expect(state().stages.map((s) => [s.operator, s.body])).toEqual([["$match", "{\n  a: 1\n}"]]);
    expect(await state().stagesToSave()).toBe(state().stages);
  });

  it("shows a failed run in place of the result until the user goes back to the pipeline", async () => {
    const { state } = setUp({ run: vi.fn(async () => Promise.reject(new Error("stage failed"))) });
    await state().run();
    expect(shownText(state().runError)).toBe("stage failed");
    expect(state().running).toBe(false);
    state().backToPipeline();
    expect(state().runError).toBeNull();
    expect(state().result).toBeNull();
  });
});
