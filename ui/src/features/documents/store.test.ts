import { describe, expect, it, vi } from "vitest";

import type { CountResult, DocsResult, FindQuery } from "../../api";
import { resetLanguageForTests, setLanguage } from "../../i18n/languages";
import type { DocumentsApi } from "./api";
import { EMPTY_QUERY } from "./query";
import { createDocumentsStore, type DocumentsFrame, viewErrorText } from "./store";

const ns = { connId: "c1", db: "shop", coll: "orders" };

function standIn(overrides: Partial<DocumentsApi> = {}) {
  const finds: FindQuery[] = [];
  const api = {
    find: vi.fn(async (_ns, query: FindQuery): Promise<DocsResult> => {
      finds.push(query);
      return { docs: [{ _id: 1 }], elapsedMs: 1 };
    }),
    count: vi.fn(async (): Promise<CountResult> => ({ count: 1, estimated: false })),
    deleteMany: vi.fn(async () => 7),
    ...overrides,
  } as unknown as DocumentsApi;
  const frame: DocumentsFrame = { toast: vi.fn(), confirm: vi.fn(async () => true) };
  const store = createDocumentsStore(api, frame, ns, async () => undefined);
  return { api, frame, store, finds };
}

describe("documents store", () => {
  it("applies a query: first page, history without blanks or repeats", async () => {
    const { store, finds } = standIn();
    const s = store.getState();
    s.applyQuery({ ...EMPTY_QUERY, filter: " {} " });
    s.applyQuery({ ...EMPTY_QUERY, filter: "{a: 1}", skip: "10" });
    s.applyQuery({ ...EMPTY_QUERY, filter: "{a: 1}", skip: "10" });
    await vi.waitFor(() => expect(store.getState().busy).toBe(false));
    expect(finds.at(-1)).toEqual({ filter: "{a: 1}", skip: 10, limit: 20 });
    expect(store.getState().history.map((r) => r.filter)).toEqual(["{a: 1}"]);
  });

  it("keeps only the latest page run's answer and count", async () => {
    let release!: (value: DocsResult) => void;
    let calls = 0;
    const { store } = standIn({
      find: vi.fn(() => {
        calls += 1;
        return calls === 1
          ? new Promise<DocsResult>((resolve) => (release = resolve))
          : Promise.resolve({ docs: [{ which: "new" }], elapsedMs: 2 });
      }),
    });
    const first = store.getState().runPage(0);
    await store.getState().runPage(1);
    release({ docs: [{ which: "old" }], elapsedMs: 1 });
    await first;
    expect(store.getState().result?.docs).toEqual([{ which: "new" }]);
    expect(store.getState().page).toBe(1);
    expect(store.getState().busy).toBe(false);
  });

  it("deletes by filter after a confirmation naming the exact count", async () => {
    const { store, frame, api } = standIn({ count: vi.fn(async () => ({ count: 7, estimated: true })) });
    await store.getState().bulkDelete();
    const request = vi.mocked(frame.confirm).mock.calls[0]![0];
    expect(request.challenge?.answer).toBe("7");
    expect(request.message).toContain("{}");
    expect(api.deleteMany).toHaveBeenCalledWith(ns, "{}");
    expect(frame.toast).toHaveBeenCalledWith("success", "7 documents deleted");
  });

  it("stops a bulk delete whose count fails", async () => {
    const { store, frame, api } = standIn({
      count: vi.fn(async () => {
        throw { code: "mongo.timeout", params: {}, detail: null };
      }),
    });
    await store.getState().bulkDelete();
    expect(frame.confirm).not.toHaveBeenCalled();
    expect(api.deleteMany).not.toHaveBeenCalled();
    expect(vi.mocked(frame.toast).mock.calls[0]![0]).toBe("error");
  });

  it("keeps the count of a query when the user pages before it arrives", async () => {
    let answer!: (value: CountResult) => void;
    const { store } = standIn({
      count: vi.fn(() => new Promise<CountResult>((resolve) => (answer = resolve))),
    });
    await store.getState().runPage(0);
    await store.getState().runPage(1);
    answer({ count: 40, estimated: false });
    await vi.waitFor(() => expect(store.getState().count).toEqual({ count: 40, estimated: false }));
  });

  it("drops the count of a query that another query replaced", async () => {
    const answers: ((value: CountResult) => void)[] = [];
    const { store } = standIn({
      count: vi.fn(() => new Promise<CountResult>((resolve) => answers.push(resolve))),
    });
    await store.getState().runPage(0, { ...EMPTY_QUERY, filter: "{a: 1}" });
    await store.getState().runPage(0, { ...EMPTY_QUERY, filter: "{a: 2}" });
    answers[0]!({ count: 1, estimated: false });
    answers[1]!({ count: 2, estimated: false });
    await vi.waitFor(() => expect(store.getState().count?.count).toBe(2));
    answers[0]!({ count: 1, estimated: false });
    expect(store.getState().count?.count).toBe(2);
  });

  it.each([
    ["skip", "-5", "Skip"],
    ["limit", "-3", "Limit"],
    ["limit", "abc", "Limit"],
    ["limit", "2.5", "Limit"],
    ["maxTimeMs", "1e3", "MaxTimeMS"],
    ["skip", "99999999999999999999", "Skip"],
  ] as const)("refuses %s %s before sending, in the interface's language", async (key, text, label) => {
    const { store, finds } = standIn();
    store.getState().applyQuery({ ...EMPTY_QUERY, [key]: text });
    expect(finds).toEqual([]);
    expect(store.getState().history).toEqual([]);
    const error = store.getState().error;
    try {
      setLanguage("en");
      expect(viewErrorText(error)).toBe(`${label} must be a whole number, 0 or more`);
      setLanguage("pt");
      expect(viewErrorText(error)).toBe(`${label} deve ser um número inteiro, 0 ou mais`);
    } finally {
      resetLanguageForTests();
    }
  });

  it("takes blank and whole numbers as they are", async () => {
    const { store, finds } = standIn();
    store.getState().applyQuery({ ...EMPTY_QUERY, skip: " 5 ", limit: "0", maxTimeMs: "" });
    await vi.waitFor(() => expect(store.getState().busy).toBe(false));
    expect(finds).toEqual([{ skip: 5, limit: 20 }]);
    expect(store.getState().error).toBeNull();
  });

  it("keeps only queries that ran in the history", async () => {
    const { store } = standIn({
      find: vi.fn(async (_ns, query: FindQuery): Promise<DocsResult> => {
        if (query.filter === "{bad")
          throw { code: "parse.expectedChar", params: { line: "1", col: "5" }, detail: null };
        return { docs: [], elapsedMs: 1 };
      }),
    });
    store.getState().applyQuery({ ...EMPTY_QUERY, filter: "{bad" });
    await vi.waitFor(() => expect(store.getState().error).not.toBeNull());
    store.getState().applyQuery({ ...EMPTY_QUERY, filter: "{good: 1}" });
    await vi.waitFor(() => expect(store.getState().history.map((r) => r.filter)).toEqual(["{good: 1}"]));
  });

  it("reports a delete that found no document as a failure", async () => {
    const deleteOne = vi.fn().mockResolvedValueOnce(1).mockResolvedValueOnce(0);
    const { store, frame } = standIn({ deleteOne });
    await store.getState().deleteOne({ _id: 1 });
    await store.getState().deleteOne({ _id: 1 });
    expect(vi.mocked(frame.toast).mock.calls.map((call) => call[0])).toEqual(["success", "error"]);
    expect(vi.mocked(frame.toast).mock.calls[1]![1]).toMatch(/not found/);
  });
});
