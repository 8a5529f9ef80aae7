import { describe, expect, it, vi } from "vitest";

import type { CountResult, DocsResult, FindQuery } from "../../api";
import type { DocumentsApi } from "./api";
import { EMPTY_QUERY } from "./query";
import { createDocumentsStore, type DocumentsFrame } from "./store";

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
});
