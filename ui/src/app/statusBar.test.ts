import { describe, expect, it } from "vitest";

import { connectionInView, type OpenConnection, type Tab } from "../state/app";
import { targetText } from "./StatusBar";

const server = { version: "7.0.2", topology: "ReplicaSet", hosts: ["a"], setName: "rs0" };
const conns: OpenConnection[] = [
  { connId: "c1", name: "first", server },
  { connId: "c2", name: "second", server },
];
const tab = (fields: Partial<Tab>): Tab => ({ id: "t", kind: "collection", connId: "c2", nonce: 0, ...fields });

describe("status bar", () => {
  it("shows the active tab's connection, else the first open one", () => {
    expect(connectionInView(conns, tab({}))?.name).toBe("second");
    expect(connectionInView(conns, undefined)?.name).toBe("first");
    expect(connectionInView(conns, tab({ connId: "gone" }))?.name).toBe("first");
    expect(connectionInView([], undefined)).toBeUndefined();
  });

  it.each([
    ["collection", { db: "shop", coll: "orders" }, "shop.orders"],
    ["collection whose name holds a dot", { db: "shop", coll: "a.b" }, "shop.a.b"],
    ["database", { kind: "database" as const, db: "shop" }, "shop"],
    ["performance", { kind: "performance" as const }, null],
  ])("names the target of a %s tab", (_name, fields, text) => {
    expect(targetText(tab(fields))).toBe(text);
  });
});
