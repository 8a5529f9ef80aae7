import { describe, expect, it, vi } from "vitest";

import type { CollectionInfo, CollectionStats } from "../../api";
import { deferred } from "../../test/deferred";
import { createDatabaseStore, type DatabaseApi } from "./store";

const info = (name: string, kind: CollectionInfo["kind"] = "collection") => ({ name, kind }) as CollectionInfo;
const collStats = (count: number) => ({ count }) as CollectionStats;

function standIn(names: string[], overrides: Partial<DatabaseApi> = {}) {
  const api: DatabaseApi = {
    databaseStats: vi.fn(async () => ({ collections: names.length }) as never),
    listCollections: vi.fn(async () => names.map((name) => info(name))),
    collectionStats: vi.fn(async ({ coll }) => collStats(coll.length)),
    ...overrides,
  };
  return { api, store: createDatabaseStore(api, "c1", "shop") };
}

describe("database store", () => {
  it("lists the collections and fetches their statistics eight at a time, none for a view", async () => {
    const names = Array.from({ length: 10 }, (_, i) => `c${i}`);
    const { api, store } = standIn(names, {
      listCollections: vi.fn(async () => [...names.map((name) => info(name)), info("v", "view")]),
      collectionStats: vi.fn(async ({ coll }) => (coll === "c3" ? Promise.reject(new Error("no")) : collStats(1))),
    });
    await store.getState().load();
    expect(store.getState().list).toHaveLength(11);
    expect(api.collectionStats).toHaveBeenCalledTimes(10);
    expect(Object.keys(store.getState().stats)).toHaveLength(10);
    expect(store.getState().stats["c3"]).toBe("error");
    expect(store.getState().dbStats).toEqual({ collections: 10 });
  });

  it("drops what a stopped or superseded load answers, and keeps the failure of the latest", async () => {
    const first = deferred<CollectionInfo[]>();
    const listCollections = vi.fn().mockReturnValueOnce(first.promise).mockRejectedValueOnce(new Error("refused"));
    const { api, store } = standIn([], { listCollections });
    const running = store.getState().load();
    store.getState().stop();
    first.resolve(Array.from({ length: 20 }, (_, i) => info(`c${i}`)));
    await running;
    expect(store.getState().list).toBeNull();
    expect(api.collectionStats).not.toHaveBeenCalled();

    await store.getState().load();
    expect(store.getState().failure).toEqual({ failure: new Error("refused") });
  });

  it("sorts by a column, and the same column again turns the order round", () => {
    const { store } = standIn([]);
    store.getState().sortBy("count");
    expect(store.getState().sort).toEqual({ key: "count", desc: true });
    store.getState().sortBy("count");
    expect(store.getState().sort).toEqual({ key: "count", desc: false });
  });
});
