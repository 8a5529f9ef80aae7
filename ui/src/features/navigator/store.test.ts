import { describe, expect, it, vi } from "vitest";

import type { CollectionInfo, DatabaseInfo } from "../../api";
import type { NavigatorApi } from "../../api/navigator";
import type { Tab } from "../../state/app";
import { deferred } from "../../test/deferred";
import type { NavigatorFrame } from "./frame";
import { branchOf, createNavigatorStore, isExpanded, nodeKey } from "./store";

const db = (name: string): DatabaseInfo => ({ name, sizeOnDisk: 8192, empty: false });
const coll = (name: string): CollectionInfo => ({ name, kind: "collection", readOnly: false, options: {} });
const refused = { code: "mongo.unauthorized", params: {}, detail: null };

const tab = (id: string, db: string, coll?: string): Tab => ({
  id,
  kind: "collection",
  connId: "c1",
  db,
  coll,
  nonce: 0,
});

/** A store over a stand-in back end whose every call succeeds, and a frame that records. */
function setUp(overrides: Partial<NavigatorApi> = {}, confirmed = true) {
  const api: NavigatorApi = {
    listDatabases: vi.fn(async () => [db("shop")]),
    listCollections: vi.fn(async () => [coll("orders")]),
    databaseStats: vi.fn(),
    collectionStats: vi.fn(),
    createCollection: vi.fn(async () => undefined),
    dropDatabase: vi.fn(async () => undefined),
    dropCollection: vi.fn(async () => undefined),
    renameCollection: vi.fn(async () => undefined),
    disconnect: vi.fn(async () => undefined),
    ...overrides,
  };
  let tabs = [tab("t1", "shop", "orders"), tab("t2", "shop", "returns"), tab("t3", "shop")];
  const frame = {
    toast: vi.fn(),
    confirm: vi.fn(async () => confirmed),
    openTab: vi.fn(),
    closeTabsWhere: vi.fn((predicate: (tab: Tab) => boolean) => {
      tabs = tabs.filter((entry) => !predicate(entry));
    }),
    refresh: vi.fn(),
    removeConnection: vi.fn(),
  } satisfies NavigatorFrame;
  const store = createNavigatorStore(api, frame);
  return { api, frame, store, tabs: () => tabs.map((entry) => entry.id) };
}

describe("navigator store", () => {
  it("keeps only the latest answer when a refresh overtakes a load, a late failure included", async () => {
    const answers = [deferred<DatabaseInfo[]>(), deferred<DatabaseInfo[]>(), deferred<DatabaseInfo[]>()];
    const [first, second, latest] = answers;
    const { store } = setUp({ listDatabases: vi.fn(() => answers.shift()!.promise) });
    const loads = [1, 2, 3].map(() => store.getState().loadDatabases("c1"));
    latest!.resolve([db("shop"), db("logs")]);
    second!.reject(refused);
    first!.resolve([db("stale")]);
    await Promise.all(loads);
    const branch = branchOf(store.getState().databases, "c1");
    expect(branch.items?.map((entry) => entry.name)).toEqual(["shop", "logs"]);
    expect(branch.failure).toBeNull();
  });

  it("keeps only the latest list of collections of a database, each database on its own", async () => {
    const answers: Record<string, ReturnType<typeof deferred<CollectionInfo[]>>[]> = { shop: [], logs: [] };
    const { store } = setUp({
      listCollections: vi.fn((_, name: string) => {
        const answer = deferred<CollectionInfo[]>();
        answers[name]!.push(answer);
        return answer.promise;
      }),
    });
    const loads = ["shop", "shop", "logs"].map((name) => store.getState().loadCollections("c1", name));
    answers.logs![0]!.resolve([coll("events")]);
    answers.shop![1]!.resolve([coll("orders")]);
    answers.shop![0]!.resolve([coll("stale")]);
    await Promise.all(loads);
    const names = (name: string) =>
      branchOf(store.getState().collections, nodeKey("c1", name)).items?.map((entry) => entry.name);
    expect([names("shop"), names("logs")]).toEqual([["orders"], ["events"]]);
  });

  it.each([
    // The databases hide the last failure while they reload; the collections keep it until an answer.
    ["databases", (s: ReturnType<typeof setUp>["store"]) => s.getState().loadDatabases("c1"), "c1", null],
    [
      "collections",
      (s: ReturnType<typeof setUp>["store"]) => s.getState().loadCollections("c1", "shop"),
      nodeKey("c1", "shop"),
      { value: refused },
    ],
  ] as const)(
    "keeps the list of %s when a reload fails and clears the failure on the next answer",
    async (table, load, key, whileLoading) => {
      let fail = false;
      const { store } = setUp({
        listDatabases: vi.fn(async () => (fail ? Promise.reject(refused) : [db("shop")])),
        listCollections: vi.fn(async () => (fail ? Promise.reject(refused) : [coll("orders")])),
      });
      await load(store);
      fail = true;
      await load(store);
      const branch = () => branchOf<unknown>(store.getState()[table], key);
      expect(branch().items).toHaveLength(1);
      expect(branch().failure).toEqual({ value: refused });

      fail = false;
      const again = load(store);
      expect(branch().failure).toEqual(whileLoading);
      await again;
      expect(branch().failure).toBeNull();
    },
  );

  it("lets go of a connection when the back end fails to, and drops the answers still on their way", async () => {
    const databases = deferred<DatabaseInfo[]>();
    const { api, frame, store } = setUp({
      listDatabases: vi.fn(() => databases.promise),
      disconnect: vi.fn(async () => Promise.reject(refused)),
    });
    await store.getState().loadCollections("c1", "shop");
    const loading = store.getState().loadDatabases("c1");
    await store.getState().disconnect("c1");
    databases.resolve([db("shop")]);
    await loading;

    expect(api.disconnect).toHaveBeenCalledWith("c1");
    expect(frame.removeConnection).toHaveBeenCalledWith("c1");
    expect(store.getState().databases).toEqual({});
    expect(store.getState().collections).toEqual({});
  });

  it.each([
    ["a connection is open", undefined, true],
    ["a database is closed", "shop", false],
  ])("opens and closes nodes: by default %s", (_, name, byDefault) => {
    const { store } = setUp();
    expect(isExpanded(store.getState().expanded, "c1", name)).toBe(byDefault);
    store.getState().setExpanded("c1", name, !byDefault);
    expect(isExpanded(store.getState().expanded, "c1", name)).toBe(!byDefault);
    // Another connection's node of the same name keeps its own state.
    expect(isExpanded(store.getState().expanded, "c2", name)).toBe(byDefault);
  });

  it("closes a connection's databases and forgets their collections when the connection closes", async () => {
    const { store } = setUp();
    await store.getState().loadCollections("c1", "shop");
    await store.getState().loadCollections("c2", "shop");
    store.getState().setExpanded("c1", "shop", true);
    store.getState().setExpanded("c2", "shop", true);
    store.getState().setExpanded("c1", undefined, false);
    store.getState().setExpanded("c1", undefined, true);
    const { expanded, collections } = store.getState();
    expect([isExpanded(expanded, "c1", "shop"), isExpanded(expanded, "c2", "shop")]).toEqual([false, true]);
    expect(Object.keys(collections)).toEqual([nodeKey("c2", "shop")]);
  });

  it("renames a collection, closes its tabs only and reloads the connection", async () => {
    const { api, frame, store, tabs } = setUp();
    store.getState().openRename({ connId: "c1", db: "shop", coll: "orders" });
    await store.getState().rename(store.getState().renaming!, "purchases");
    expect(api.renameCollection).toHaveBeenCalledWith("c1", "shop", "orders", "purchases");
    expect(tabs()).toEqual(["t2", "t3"]);
    expect(frame.refresh).toHaveBeenCalledWith("c1");
    expect(frame.toast).toHaveBeenCalledWith("success", "Collection renamed to purchases");
    store.getState().closeRename();
    expect(store.getState().renaming).toBeNull();
  });

  it("creates a collection with its options and opens it", async () => {
    const { api, frame, store } = setUp();
    store.getState().openCreate({ connId: "c1" });
    await store.getState().create(store.getState().creating!, "newdb", "fresh", "{ capped: true, size: 1048576 }");
    expect(api.createCollection).toHaveBeenCalledWith(
      { connId: "c1", db: "newdb", coll: "fresh" },
      "{ capped: true, size: 1048576 }",
    );
    expect(frame.toast).toHaveBeenCalledWith("success", "Collection newdb.fresh created");
    expect(frame.refresh).toHaveBeenCalledWith("c1");
    expect(frame.openTab).toHaveBeenCalledWith({ kind: "collection", connId: "c1", db: "newdb", coll: "fresh" });
  });

  it("rejects a failed create or rename for its dialog to show, and changes nothing else", async () => {
    const { frame, store, tabs } = setUp({
      createCollection: vi.fn(async () => Promise.reject(refused)),
      renameCollection: vi.fn(async () => Promise.reject(refused)),
    });
    const ns = { connId: "c1", db: "shop", coll: "orders" };
    await expect(store.getState().create({ connId: "c1", db: "shop" }, "shop", "fresh", undefined)).rejects.toBe(
      refused,
    );
    await expect(store.getState().rename(ns, "purchases")).rejects.toBe(refused);
    expect(tabs()).toEqual(["t1", "t2", "t3"]);
    expect([frame.toast, frame.refresh, frame.openTab].map((spy) => spy.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it.each([
    [
      "a database, closing its tabs",
      (s: ReturnType<typeof setUp>["store"]) => s.getState().dropDatabase("c1", "shop"),
      "dropDatabase" as const,
      "Database shop deleted",
      [] as string[],
    ],
    [
      "a collection, closing its tabs",
      (s: ReturnType<typeof setUp>["store"]) =>
        s.getState().dropCollection({ connId: "c1", db: "shop", coll: "orders" }),
      "dropCollection" as const,
      "Collection orders deleted",
      ["t2", "t3"],
    ],
  ])("drops %s, once the user confirms by its name", async (_, drop, call, toast, left) => {
    const confirmed = setUp();
    await drop(confirmed.store);
    expect(confirmed.frame.confirm).toHaveBeenCalledWith(
      expect.objectContaining({ danger: true, challenge: expect.anything() }),
    );
    expect(confirmed.api[call]).toHaveBeenCalled();
    expect(confirmed.tabs()).toEqual(left);
    expect(confirmed.frame.toast).toHaveBeenCalledWith("success", toast);
    expect(confirmed.frame.refresh).toHaveBeenCalledWith("c1");

    const declined = setUp({}, false);
    await drop(declined.store);
    expect(declined.api[call]).not.toHaveBeenCalled();
    expect(declined.tabs()).toEqual(["t1", "t2", "t3"]);

    const failing = setUp({ [call]: vi.fn(async () => Promise.reject(refused)) });
    await drop(failing.store);
    expect(failing.tabs()).toEqual(["t1", "t2", "t3"]);
    expect(failing.frame.toast.mock.calls).toEqual([["error", expect.any(String)]]);
    expect(failing.frame.refresh).not.toHaveBeenCalled();
  });

  it("reloads a connection through the frame, so that every view of it follows", () => {
    const { frame, store } = setUp();
    store.getState().refresh("c1");
    expect(frame.refresh).toHaveBeenCalledWith("c1");
  });
});
