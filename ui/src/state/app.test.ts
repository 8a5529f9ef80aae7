import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { type OpenConnection, type TabSpec, TOAST_ERROR_MS, TOAST_OTHER_MS, useAppStore } from "./app";

const initial = useAppStore.getState();
const store = () => useAppStore.getState();

function connection(connId: string): OpenConnection {
  return { connId, name: connId, server: { version: "7.0.0", topology: "Standalone", hosts: ["h"], setName: null } };
}

function open(spec: TabSpec): string {
  store().openTab(spec);
  return store().activeTabId!;
}

beforeEach(() => useAppStore.setState(initial, true));

describe("tabs", () => {
  it("opens one tab per target and reuses it", () => {
    const a = open({ kind: "collection", connId: "c1", db: "shop", coll: "orders" });
    const b = open({ kind: "collection", connId: "c1", db: "shop", coll: "users" });
    expect(store().tabs.find((t) => t.id === a)?.subTab).toBe("documents");
    expect(open({ kind: "collection", connId: "c1", db: "shop", coll: "orders", subTab: "indexes" })).toBe(a);
    expect(store().tabs).toHaveLength(2);
    expect(store().tabs.find((t) => t.id === a)?.subTab).toBe("indexes");
    // Same names on another connection, and a database tab of the same database, are other targets.
    expect(open({ kind: "collection", connId: "c2", db: "shop", coll: "orders" })).not.toBe(a);
    expect(open({ kind: "database", connId: "c1", db: "shop" })).not.toBe(b);
    expect(open({ kind: "shell", connId: "c1" })).not.toBe(open({ kind: "shell", connId: "c1", db: "shop" }));
    expect(store().tabs).toHaveLength(6);
  });

  it("keeps one cluster and one tools tab per connection, moving tools to its new target", () => {
    const cluster = open({ kind: "cluster", connId: "c1" });
    expect(open({ kind: "cluster", connId: "c1", db: "other" })).toBe(cluster);
    vi.useFakeTimers({ now: 1000 });
    const tools = open({ kind: "tools", connId: "c1", db: "shop", coll: "orders", tool: "export" });
    vi.setSystemTime(5000);
    expect(open({ kind: "tools", connId: "c1", db: "crm", coll: "people", tool: "import" })).toBe(tools);
    vi.useRealTimers();
    expect(store().tabs.find((t) => t.id === tools)).toMatchObject({
      db: "crm",
      coll: "people",
      tool: "import",
      nonce: 5000,
    });
    expect(store().tabs).toHaveLength(2);
  });

  it("activates the right neighbour, else the new last tab, when the active tab closes", () => {
    const [a, b, c] = ["a", "b", "c"].map((coll) => open({ kind: "collection", connId: "c1", db: "d", coll }));
    store().setActiveTab(b!);
    store().closeTab(b!);
    expect(store().activeTabId).toBe(c);
    store().closeTab(c!);
    expect(store().activeTabId).toBe(a);
    store().closeTab(a!);
    expect(store().activeTabId).toBeNull();
    expect(store().tabs).toEqual([]);
  });

  it("keeps the active tab when another closes, and after closeTabsWhere takes the last survivor", () => {
    const [a, b, c] = ["a", "b", "c"].map((coll) => open({ kind: "collection", connId: "c1", db: "d", coll }));
    store().closeTab(a!);
    expect(store().activeTabId).toBe(c);
    store().closeTabsWhere((tab) => tab.coll === "c");
    expect(store().activeTabId).toBe(b);
  });

  it("hands a filter to a tab and brings it to its documents", () => {
    const a = open({ kind: "collection", connId: "c1", db: "d", coll: "x", subTab: "schema" });
    store().requestFilter(a, "{ age: 3 }");
    expect(store().filterRequest).toMatchObject({ tabId: a, filter: "{ age: 3 }" });
    expect(store().tabs[0]?.subTab).toBe("documents");
  });
});

describe("connections", () => {
  it("hides the connect screen when one opens and brings it back when the last one goes", () => {
    expect(store().showConnect).toBe(true);
    store().addConnection(connection("c1"));
    store().addConnection(connection("c2"));
    expect(store().showConnect).toBe(false);
    const keep = open({ kind: "database", connId: "c2", db: "d" });
    open({ kind: "performance", connId: "c1" });
    store().removeConnection("c1");
    expect(store().tabs.map((t) => t.id)).toEqual([keep]);
    expect(store().activeTabId).toBe(keep);
    expect(store().showConnect).toBe(false);
    store().removeConnection("c2");
    expect(store().connections).toEqual([]);
    expect(store().activeTabId).toBeNull();
    expect(store().showConnect).toBe(true);
  });

  it("counts refreshes per connection from zero", () => {
    store().refresh("c1");
    store().refresh("c1");
    store().refresh("c2");
    expect(store().refreshKeys).toEqual({ c1: 2, c2: 1 });
  });
});

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps the five newest and removes each after its time", () => {
    vi.useFakeTimers();
    for (let i = 1; i <= 6; i++) store().toast(i === 6 ? "error" : "info", `m${i}`);
    expect(store().toasts.map((t) => t.message)).toEqual(["m2", "m3", "m4", "m5", "m6"]);
    vi.advanceTimersByTime(TOAST_OTHER_MS);
    expect(store().toasts.map((t) => t.message)).toEqual(["m6"]);
    vi.advanceTimersByTime(TOAST_ERROR_MS - TOAST_OTHER_MS - 1);
    expect(store().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store().toasts).toEqual([]);
  });

  it("dismisses at once on request", () => {
    store().toast("success", "done");
    store().dismissToast(store().toasts[0]!.id);
    expect(store().toasts).toEqual([]);
  });
});

describe("confirmation", () => {
  it("settles with the answer and clears the request", async () => {
    const answer = store().confirm({ title: "t", message: "m", danger: true });
    expect(store().confirmRequest).toMatchObject({ title: "t", danger: true });
    store().resolveConfirm(true);
    await expect(answer).resolves.toBe(true);
    expect(store().confirmRequest).toBeNull();
  });

  it("answers false to a pending request that a new one replaces", async () => {
    const first = store().confirm({ title: "first", message: "" });
    const second = store().confirm({ title: "second", message: "" });
    await expect(first).resolves.toBe(false);
    expect(store().confirmRequest?.title).toBe("second");
    store().resolveConfirm(false);
    await expect(second).resolves.toBe(false);
  });
});
