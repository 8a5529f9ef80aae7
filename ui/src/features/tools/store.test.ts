import { describe, expect, it, vi } from "vitest";

import type { DumpFileEntry, DumpRestoreResult, DumpResult } from "../../api";
import { shownText } from "../../lib/shownFailure";
import { deferred } from "../../test/deferred";
import type { ToolsApi } from "./api";
import { createDumpStore, createRestoreStore, type ToolsFrame } from "./store";
import { dumpEntry } from "./testRecords";

const refused = { code: "mongo.unauthorized", params: {}, detail: null };
const REFUSED_TEXT = "Not authorized to perform this operation";
const dumped: DumpResult = { path: "/dumps/shop", collections: [], totalDocs: 3 };
const restored = (extra: Partial<DumpRestoreResult> = {}): DumpRestoreResult => ({
  collections: [],
  inserted: 5,
  failed: 0,
  errors: [],
  cancelled: false,
  unknown: 0,
  ...extra,
});
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp(overrides: Partial<ToolsApi> = {}, frameOverrides: Partial<ToolsFrame> = {}) {
  const api: ToolsApi = {
    databaseNames: vi.fn(async () => ["shop"]),
    collections: vi.fn(async () => []),
    dump: vi.fn(async () => dumped),
    inspect: vi.fn(async () => [dumpEntry("shop", "orders"), dumpEntry("shop", "items")]),
    restore: vi.fn(async () => restored()),
    cancelJob: vi.fn(async () => true),
    ...overrides,
  };
  const frame = {
    toast: vi.fn(),
    confirm: vi.fn(async () => true),
    openFile: vi.fn(async () => "/dumps"),
    refresh: vi.fn(),
    ...frameOverrides,
  } satisfies ToolsFrame;
  return { api, frame };
}

describe("dump store", () => {
  const dumpStore = (overrides: Partial<ToolsApi> = {}, frame: Partial<ToolsFrame> = {}) => {
    const made = setUp(overrides, frame);
    return { ...made, store: createDumpStore(made.api, made.frame, "c1", { jobId: "j1" }) };
  };

  it("takes a preset's collection, dumps it with its filter under the job, and toasts the result", async () => {
    const { api, frame, store } = dumpStore();
    store.getState().applyPreset({ db: "shop", coll: "orders", tool: "dump", nonce: 1 });
    expect(store.getState().form).toMatchObject({ scope: "coll", db: "shop", coll: "orders", filter: "{}" });
    // Not ready without a folder.
    await store.getState().run();
    expect(api.dump).not.toHaveBeenCalled();

    await store.getState().chooseFolder();
    expect(frame.openFile).toHaveBeenCalledWith({ directory: true, multiple: false });
    store.getState().update({ filter: "{a: 1}" });
    store.getState().setGzip(true);
    store.getState().progressed({ jobId: "j1", processed: 1, total: 2, failed: 0, waiting: null });
    const ran = store.getState().run();
    expect(store.getState()).toMatchObject({ running: true, progress: null });
    await ran;
    expect(api.dump).toHaveBeenCalledWith({
      connId: "c1",
      db: "shop",
      coll: "orders",
      filter: "{a: 1}",
      outDir: "/dumps",
      gzip: true,
      jobId: "j1",
    });
    expect(store.getState()).toMatchObject({ running: false, result: dumped, failure: null });
    expect(frame.toast).toHaveBeenCalledWith("success", "Dump finished: 3 documents in /dumps/shop");
  });

  it("leaves a running dump's form alone, and a preset for another pane too", async () => {
    const answer = deferred<DumpResult>();
    const { store } = dumpStore({ dump: vi.fn(() => answer.promise) });
    store.getState().update({ db: "shop", outDir: "/dumps" });
    const ran = store.getState().run();
    store.getState().applyPreset({ db: "other", tool: "dump", nonce: 1 });
    answer.resolve(dumped);
    await ran;
    store.getState().applyPreset({ db: "other", tool: "restore", nonce: 2 });
    expect(store.getState().form.db).toBe("shop");
  });

  it("keeps a failure as it came, and says nothing of an answer once the pane is gone", async () => {
    const { frame, store } = dumpStore(
      { dump: vi.fn().mockRejectedValueOnce(refused).mockResolvedValue(dumped) },
      { openFile: vi.fn(async () => Promise.reject(new Error("no dialog"))) },
    );
    await store.getState().chooseFolder();
    expect(shownText(store.getState().failure)).toBe("no dialog");
    store.getState().update({ db: "shop", outDir: "/dumps" });
    await store.getState().run();
    expect(shownText(store.getState().failure)).toBe(REFUSED_TEXT);
    expect(store.getState().running).toBe(false);

    const late = store.getState().run();
    store.getState().dispose();
    await late;
    expect(store.getState().result).toBeNull();
    expect(frame.toast).not.toHaveBeenCalled();
  });
});

describe("restore store", () => {
  const restoreStore = (overrides: Partial<ToolsApi> = {}, frame: Partial<ToolsFrame> = {}) => {
    const made = setUp(overrides, frame);
    return { ...made, store: createRestoreStore(made.api, made.frame, "c1", { jobId: "j2" }) };
  };

  it("inspects the chosen dump with the preset's target, and shows only the latest of two inspections", async () => {
    const first = deferred<DumpFileEntry[]>();
    const answers = [first.promise, Promise.resolve([dumpEntry("shop", "orders")])];
    const { store } = restoreStore(
      { inspect: vi.fn(() => answers.shift() ?? Promise.resolve([])) },
      { openFile: vi.fn().mockResolvedValueOnce("/dumps/old").mockResolvedValueOnce("/dumps/new") },
    );
    store.getState().applyPreset({ db: "copy", tool: "restore", nonce: 1 });
    expect(store.getState().targetDb).toBe("copy");
    const older = store.getState().choose(true);
    await settle();
    await store.getState().choose(true);
    first.resolve([dumpEntry("old", "stale")]);
    await older;
    expect(store.getState()).toMatchObject({
      source: "/dumps/new",
      inspecting: false,
      entries: [dumpEntry("shop", "orders")],
      rows: [{ selected: true, targetDb: "copy", targetColl: "orders" }],
    });
  });

  it("asks one typed confirmation per target database before dropping, and restores only when all agree", async () => {
    const { api, frame, store } = restoreStore(
      { inspect: vi.fn(async () => [dumpEntry("a", "x"), dumpEntry("b", "y")]) },
      { confirm: vi.fn().mockResolvedValueOnce(true).mockResolvedValueOnce(false).mockResolvedValue(true) },
    );
    await store.getState().choose(true);
    store.getState().setDropFirst(true);
    await store.getState().run();
    expect(frame.confirm).toHaveBeenCalledTimes(2);
    expect(api.restore).not.toHaveBeenCalled();

    await store.getState().run();
    expect(vi.mocked(frame.confirm).mock.calls.map(([request]) => request.challenge?.answer)).toEqual([
      "a",
      "b",
      "a",
      "b",
    ]);
    expect(api.restore).toHaveBeenCalledWith(
      expect.objectContaining({ connId: "c1", dropFirst: true, restoreIndexes: true, jobId: "j2" }),
    );
    expect(frame.toast).toHaveBeenCalledWith("success", "5 documents restored");
    expect(frame.refresh).toHaveBeenCalledWith("c1");
  });

  it("a second start while the drop confirmation is open or the restore runs is ignored", async () => {
    const agreed = deferred<boolean>();
    const { api, frame, store } = restoreStore(
      { inspect: vi.fn(async () => [dumpEntry("shop", "orders")]) },
      { confirm: vi.fn(() => agreed.promise) },
    );
    await store.getState().choose(true);
    store.getState().setDropFirst(true);
    const first = store.getState().run();
    await settle();
    await store.getState().run();
    expect(frame.confirm).toHaveBeenCalledTimes(1);
    agreed.resolve(true);
    await first;
    expect(api.restore).toHaveBeenCalledTimes(1);
    expect(frame.toast).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a cancel", restored({ cancelled: true }), "info", "Restore cancelled: 5 documents already restored"],
    [
      "a cancel that left batches unanswered",
      restored({ cancelled: true, unknown: 1000 }),
      "info",
      "Restore cancelled: 5 documents already restored, 1,000 more sent without an answer (they may or may not be stored)",
    ],
    ["failed documents", restored({ failed: 2 }), "error", "5 restored, 2 failed"],
  ])("reports %s", async (_, answer, kind, text) => {
    const { frame, store } = restoreStore({ restore: vi.fn(async () => answer) });
    await store.getState().choose(true);
    await store.getState().run();
    expect(frame.toast).toHaveBeenCalledWith(kind, text);
  });

  it("asks for a target on every selected row, applies one to all, and keeps a failure as it came", async () => {
    const { api, frame, store } = restoreStore({ restore: vi.fn(async () => Promise.reject(refused)) });
    await store.getState().choose(true);
    const rows = store.getState().rows;
    store.getState().setRows([{ ...rows[0]!, targetDb: " " }, rows[1]!]);
    await store.getState().run();
    expect(shownText(store.getState().failure)).toBe("Enter a target database and collection on every selected row.");
    expect(api.restore).not.toHaveBeenCalled();

    store.getState().setTargetDb("copy");
    store.getState().applyTargetDb();
    expect(store.getState().rows.map((row) => row.targetDb)).toEqual(["copy", "copy"]);
    await store.getState().run();
    expect(shownText(store.getState().failure)).toBe(REFUSED_TEXT);
    expect(store.getState()).toMatchObject({ running: false, result: null });
    // The target may have changed even so.
    expect(frame.refresh).toHaveBeenCalledWith("c1");
  });
});
