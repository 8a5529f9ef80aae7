import { describe, expect, it, vi } from "vitest";

import type { ImportPreview, ImportResult, SchemaSample } from "../../api";
import { deferred } from "../../test/deferred";
import { fieldInfo, typeInfo } from "../schema/testRecords";
import type { TransferApi } from "./api";
import { createExportStore, createImportStore, noColumnChosen, type TransferFrame } from "./store";

const ns = { connId: "c1", db: "shop", coll: "orders" };
const refused = { code: "mongo.unauthorized", params: {}, detail: null };
const imported: ImportResult = {
  inserted: 3,
  failed: 0,
  errors: [],
  cancelled: false,
  unknown: 0,
  stoppedAtLine: null,
};
const preview = (name: string): ImportPreview => ({ headers: ["name"], docs: [{ name }], errors: [] });

/** Lets the preview's timer (set to no wait) fire and its answer arrive. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp(overrides: Partial<TransferApi> = {}, frameOverrides: Partial<TransferFrame> = {}) {
  const api: TransferApi = {
    exportCollection: vi.fn(async () => ({ count: 2, path: "/out/shop.orders.json", droppedColumns: [] })),
    previewImport: vi.fn(async () => preview("Ana")),
    importFile: vi.fn(async () => imported),
    cancelJob: vi.fn(async () => true),
    sampleSchema: vi.fn(async () => ({ fields: [] }) as unknown as SchemaSample),
    ...overrides,
  };
  const frame = {
    toast: vi.fn(),
    confirm: vi.fn(async () => true),
    openFile: vi.fn(async () => "/data/people.tsv"),
    saveFile: vi.fn(async () => "/out/shop.orders.json"),
    ...frameOverrides,
  } satisfies TransferFrame;
  return { api, frame };
}

function importStore(overrides: Partial<TransferApi> = {}, frameOverrides: Partial<TransferFrame> = {}) {
  const { api, frame } = setUp(overrides, frameOverrides);
  return { api, frame, store: createImportStore(api, frame, ns, { previewWaitMs: 0, jobId: "j1" }) };
}

describe("import store", () => {
  it("takes the format from the file, previews it, and previews again when an option changes", async () => {
    const { api, store } = importStore();
    await store.getState().pick();
    expect(store.getState()).toMatchObject({ path: "/data/people.tsv", format: "csv", delimiter: "\t" });
    expect(store.getState().previewing).toBe(true);
    await settle();
    expect(store.getState()).toMatchObject({ preview: preview("Ana"), previewing: false });
    expect(api.previewImport).toHaveBeenLastCalledWith(
      "/data/people.tsv",
      { format: "csv", delimiter: "\t", fieldTypes: {}, ignoreEmpty: true },
      8,
    );

    store.getState().set({ fieldTypes: { name: "string" } });
    // An option the preview does not read asks nothing.
    store.getState().set({ stopOnError: true });
    await settle();
    expect(api.previewImport).toHaveBeenCalledTimes(2);
    expect(vi.mocked(api.previewImport).mock.calls[1]?.[1].fieldTypes).toEqual({ name: "string" });
  });

  it("drops a late preview answer once a newer one was asked", async () => {
    const slow = deferred<ImportPreview>();
    const answers = [slow.promise, Promise.resolve(preview("New"))];
    const { store } = importStore({ previewImport: vi.fn(() => answers.shift() ?? Promise.resolve(preview("?"))) });
    await store.getState().pick();
    await settle();
    store.getState().set({ delimiter: "," });
    await settle();
    expect(store.getState().preview).toEqual(preview("New"));
    slow.resolve(preview("Old"));
    await settle();
    expect(store.getState()).toMatchObject({ preview: preview("New"), previewing: false });
  });

  it("keeps a preview's failure as it came, and asks nothing once disposed", async () => {
    const { api, store } = importStore({ previewImport: vi.fn(async () => Promise.reject(refused)) });
    await store.getState().pick();
    await settle();
    expect(store.getState()).toMatchObject({ preview: null, previewFailure: refused, previewing: false });

    store.getState().set({ ignoreEmpty: false });
    store.getState().dispose();
    await settle();
    expect(api.previewImport).toHaveBeenCalledTimes(1);
  });

  it("imports with the chosen options under its job, and toasts a clean result", async () => {
    const { api, frame, store } = importStore();
    expect(await store.getState().run()).toBe(false);
    await store.getState().pick();
    store.getState().set({ stopOnError: true });
    store.getState().progressed({ jobId: "j1", processed: 1, total: 3, failed: 0, waiting: null });
    const ran = store.getState().run();
    // A new run starts from no progress.
    expect(store.getState()).toMatchObject({ running: true, progress: null });
    expect(await ran).toBe(true);
    expect(api.importFile).toHaveBeenCalledWith({
      ...ns,
      format: "csv",
      delimiter: "\t",
      fieldTypes: {},
      ignoreEmpty: true,
      path: "/data/people.tsv",
      stopOnError: true,
      dropFirst: false,
      jobId: "j1",
    });
    expect(store.getState()).toMatchObject({ running: false, result: imported, runFailure: null });
    expect(frame.toast).toHaveBeenCalledWith("success", "3 documents imported");
  });

  it("asks before a drop-first import, and keeps a run's failure as it came", async () => {
    const { api, frame, store } = importStore(
      { importFile: vi.fn(async () => Promise.reject(refused)) },
      { confirm: vi.fn(async () => false) },
    );
    await store.getState().pick();
    store.getState().set({ dropFirst: true });
    expect(await store.getState().run()).toBe(false);
    expect(frame.confirm).toHaveBeenCalledWith(expect.objectContaining({ danger: true }));
    expect(api.importFile).not.toHaveBeenCalled();

    vi.mocked(frame.confirm).mockResolvedValue(true);
    expect(await store.getState().run()).toBe(false);
    expect(store.getState()).toMatchObject({ running: false, runFailure: refused, result: null });
    expect(frame.toast).not.toHaveBeenCalled();
  });

  it("keeps its own job's progress only, and shows a cancel until the back end refuses it", async () => {
    const refusal = deferred<boolean>();
    const { api, store } = importStore({ cancelJob: vi.fn(() => refusal.promise) });
    store.getState().progressed({ jobId: "other", processed: 9, total: null, failed: 0, waiting: null });
    expect(store.getState().progress).toBeNull();
    store.getState().progressed({ jobId: "j1", processed: 2, total: null, failed: 1, waiting: null });
    expect(store.getState().progress).toMatchObject({ processed: 2, failed: 1 });

    store.getState().cancel();
    expect(api.cancelJob).toHaveBeenCalledWith("j1");
    expect(store.getState().cancelling).toBe(true);
    refusal.reject(refused);
    await settle();
    expect(store.getState().cancelling).toBe(false);
  });
});

describe("import store's start", () => {
  it("runs once while a drop-first import is being confirmed", async () => {
    const answer = deferred<boolean>();
    const { api, frame, store } = importStore({}, { confirm: vi.fn(() => answer.promise) });
    await store.getState().pick();
    store.getState().set({ dropFirst: true });
    const first = store.getState().run();
    expect(await store.getState().run()).toBe(false);
    answer.resolve(true);
    expect(await first).toBe(true);
    expect(frame.confirm).toHaveBeenCalledTimes(1);
    expect(api.importFile).toHaveBeenCalledTimes(1);
  });
});

describe("export store", () => {
  const exportStore = (source: { query?: { filter: string }; pipeline?: string } = {}, overrides = {}, frame = {}) => {
    const made = setUp(overrides, frame);
    return { ...made, store: createExportStore(made.api, made.frame, { ns, ...source }, { jobId: "j2" }) };
  };

  it.each([
    ["a pipeline", { pipeline: "[]", query: { filter: "{a: 1}" } }, "pipeline"],
    ["a query", { query: { filter: "{a: 1}" } }, "query"],
    ["an empty query", { query: { filter: "" } }, "all"],
  ] as const)("starts with %s as what it exports", (_, source, scope) => {
    expect(exportStore(source).store.getState().scope).toBe(scope);
  });

  it("samples the CSV columns once, all chosen, with the query's filter; a failed sample offers none", async () => {
    const sample = { fields: [fieldInfo("name", [typeInfo("String", 2)]), fieldInfo("age", [typeInfo("Int32", 2)])] };
    const { api, store } = exportStore({ query: { filter: "{a: 1}" } }, { sampleSchema: vi.fn(async () => sample) });
    store.getState().chooseFormat("csv");
    store.getState().chooseFormat("json");
    store.getState().chooseFormat("csv");
    await settle();
    expect(api.sampleSchema).toHaveBeenCalledTimes(1);
    expect(api.sampleSchema).toHaveBeenCalledWith(ns, "{a: 1}", 500);
    expect(store.getState()).toMatchObject({ columns: ["name", "age"], loadingColumns: false });
    expect([...store.getState().selected]).toEqual(["name", "age"]);

    store.getState().select("age", false);
    expect([...store.getState().selected]).toEqual(["name"]);
    store.getState().selectNone();
    expect(noColumnChosen(store.getState())).toBe(true);
    store.getState().selectAll();
    expect(store.getState().selected.size).toBe(2);

    const failed = exportStore({}, { sampleSchema: vi.fn(async () => Promise.reject(refused)) }).store;
    failed.getState().chooseFormat("csv");
    await settle();
    expect(failed.getState()).toMatchObject({ columns: [], loadingColumns: false });
    expect(noColumnChosen(failed.getState())).toBe(false);
  });

  it("exports the chosen columns of the query to the chosen file, and closes unless columns were dropped", async () => {
    const sample = { fields: [fieldInfo("name", [typeInfo("String", 2)]), fieldInfo("age", [typeInfo("Int32", 2)])] };
    const { api, frame, store } = exportStore(
      { query: { filter: "{a: 1}" } },
      {
        sampleSchema: vi.fn(async () => sample),
        exportCollection: vi
          .fn()
          .mockResolvedValueOnce({ count: 2, path: "/out/a.csv", droppedColumns: [] })
          .mockResolvedValueOnce({ count: 1, path: "/out/a.csv", droppedColumns: ["late"] }),
      },
    );
    store.getState().chooseFormat("csv");
    await settle();
    store.getState().select("age", false);
    expect(await store.getState().run()).toBe(true);
    expect(frame.saveFile).toHaveBeenCalledWith({
      defaultPath: "shop.orders.csv",
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
    expect(api.exportCollection).toHaveBeenCalledWith({
      ...ns,
      path: "/out/shop.orders.json",
      format: "csv",
      jobId: "j2",
      ejson: "relaxed",
      query: { filter: "{a: 1}" },
      fields: ["name"],
    });
    expect(frame.toast).toHaveBeenCalledWith("success", "2 documents exported to /out/a.csv");

    expect(await store.getState().run()).toBe(false);
    expect(store.getState()).toMatchObject({ dropped: ["late"], running: false, failure: null });
  });

  it("does nothing when no file is chosen, and keeps a failure as it came", async () => {
    const { api, store } = exportStore(
      {},
      { exportCollection: vi.fn(async () => Promise.reject(refused)) },
      { saveFile: vi.fn().mockResolvedValueOnce(null).mockResolvedValue("/out/x.json") },
    );
    expect(await store.getState().run()).toBe(false);
    expect(api.exportCollection).not.toHaveBeenCalled();
    expect(await store.getState().run()).toBe(false);
    expect(store.getState()).toMatchObject({ failure: refused, running: false, dropped: [] });
  });

  it("starts once while the file is being asked for: a second Export asks nothing and writes nothing", async () => {
    const chosen = deferred<string | null>();
    const { api, frame, store } = exportStore({}, {}, { saveFile: vi.fn(() => chosen.promise) });
    const first = store.getState().run();
    expect(await store.getState().run()).toBe(false);
    chosen.resolve("/out/x.json");
    expect(await first).toBe(true);
    expect(frame.saveFile).toHaveBeenCalledTimes(1);
    expect(api.exportCollection).toHaveBeenCalledTimes(1);
  });
});
