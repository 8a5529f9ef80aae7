import { describe, expect, it } from "vitest";

import type { OpenConnection, Tab } from "../state/app";
import { usePartsStore } from "../state/parts";
import { screenKey, screenRecord } from "./screen";

const server = { version: "7.0.2", topology: "Standalone", hosts: ["h:1"], setName: null };
const conn = (connId: string, name: string): OpenConnection => ({ connId, name, server });
const tab = (fields: Partial<Tab> & Pick<Tab, "id" | "kind" | "connId">): Tab => ({ nonce: 0, ...fields });
const now = new Date("2026-01-02T03:04:05.678Z");
const text = (key: string) => `<${key}>`;

describe("screen record", () => {
  it("names the active tab's connection, database, collection and content", () => {
    const tabs = [
      tab({ id: "t1", kind: "collection", connId: "c1", db: "shop", coll: "orders", subTab: "schema" }),
      tab({ id: "t2", kind: "cluster", connId: "c2" }),
    ];
    const record = screenRecord(
      { tabs, activeTabId: "t1", connections: [conn("c1", "Local")], showConnect: false },
      { t1: { documents: { page: 1 } } },
      text,
      now,
    );
    expect(record).toEqual({
      capturedAt: "2026-01-02T03:04:05.678Z",
      screen: "<screen.schema>",
      connId: "c1",
      connectionName: "Local",
      server: { version: "7.0.2", topology: "Standalone", setName: null },
      db: "shop",
      coll: "orders",
      openTabs: [
        { kind: "collection", ns: "shop.orders", connection: "Local" },
        { kind: "cluster", ns: "" },
      ],
      openConnections: [{ connId: "c1", name: "Local" }],
      content: { documents: { page: 1 } },
    });
    expect(Object.keys(record)).toEqual([
      "capturedAt",
      "screen",
      "connId",
      "connectionName",
      "server",
      "db",
      "coll",
      "openTabs",
      "openConnections",
      "content",
    ]);
  });

  it("shows the connection screen over an active tab and keeps its names", () => {
    const tabs = [tab({ id: "t1", kind: "database", connId: "c1", db: "shop" })];
    const record = screenRecord(
      { tabs, activeTabId: "t1", connections: [conn("c1", "L")], showConnect: true },
      {},
      text,
      now,
    );
    expect(record).toMatchObject({ screen: "<screen.connect>", db: "shop", coll: null, content: {} });
  });

  it.each([
    [[conn("a", "A"), conn("b", "B")], null],
    [[conn("a", "A")], "a"],
  ])("without a tab focuses the one open connection only", (connections, focus) => {
    const record = screenRecord({ tabs: [], activeTabId: null, connections, showConnect: false }, {}, text, now);
    expect(record["connId"]).toBe(focus);
    expect(record["screen"]).toBe("<screen.none>");
    if (focus === null) expect(record["server"]).toBeNull();
  });

  it.each([
    [{ kind: "collection" as const }, "screen.documents"],
    [{ kind: "collection" as const, subTab: "aggregations" as const }, "screen.aggregations"],
    [{ kind: "collection" as const, subTab: "indexes" as const }, "screen.indexes"],
    [{ kind: "performance" as const }, "tab.performance"],
    [{ kind: "tools" as const }, "tab.tools"],
    [{ kind: "shell" as const }, "tab.shell"],
  ])("screen of %j", (fields, key) => {
    expect(screenKey(false, tab({ id: "x", connId: "c", ...fields }))).toBe(key);
  });
});

describe("parts store", () => {
  it("replaces one part and keeps the tab's others", () => {
    const { publish } = usePartsStore.getState();
    publish("tab", "documents", { page: 1 });
    publish("tab", "schema", { sampleSize: 1000 });
    publish("tab", "documents", { page: 2 });
    expect(usePartsStore.getState().parts["tab"]).toEqual({ documents: { page: 2 }, schema: { sampleSize: 1000 } });
  });
});
