/**
 * What the copilot knows of the screen: the parts each view publishes for
 * its tab, and the screen record built from them and the application store,
 * sent to the back end 250 ms after the last change.
 */

import type { ServerInfo } from "../api";
import type { AppState, Tab } from "../state/app";
import type { Parts } from "../state/parts";

export type ScreenKey =
  | "screen.connect"
  | "screen.documents"
  | "screen.aggregations"
  | "screen.schema"
  | "screen.indexes"
  | "screen.database"
  | "screen.none"
  | "tab.performance"
  | "tab.cluster"
  | "tab.tools"
  | "tab.shell";

export function screenKey(showConnect: boolean, tab: Tab | undefined): ScreenKey {
  if (showConnect) return "screen.connect";
  if (tab === undefined) return "screen.none";
  switch (tab.kind) {
    case "collection":
      switch (tab.subTab) {
        case "aggregations":
          return "screen.aggregations";
        case "schema":
          return "screen.schema";
        case "indexes":
          return "screen.indexes";
        default:
          return "screen.documents";
      }
    case "database":
      return "screen.database";
    case "performance":
      return "tab.performance";
    case "cluster":
      return "tab.cluster";
    case "tools":
      return "tab.tools";
    case "shell":
      return "tab.shell";
  }
}

type FrameState = Pick<AppState, "tabs" | "activeTabId" | "connections" | "showConnect">;

function serverOf(server: ServerInfo) {
  return { version: server.version, topology: server.topology, setName: server.setName };
}

/** The record sent with ai_set_view; absent values are left out. */
export function screenRecord(
  frame: FrameState,
  parts: Readonly<Record<string, Parts>>,
  screenText: (key: ScreenKey) => string,
  now: Date,
): Record<string, unknown> {
  const active = frame.tabs.find((tab) => tab.id === frame.activeTabId);
  const open = (connId: string | undefined) => frame.connections.find((c) => c.connId === connId);
  const focus = open(active?.connId) ?? (frame.connections.length === 1 ? frame.connections[0] : undefined);
  return {
    capturedAt: now.toISOString(),
    screen: screenText(screenKey(frame.showConnect, active)),
    connId: focus?.connId ?? null,
    connectionName: focus?.name ?? null,
    server: focus !== undefined ? serverOf(focus.server) : null,
    db: active?.db ?? null,
    coll: active?.coll ?? null,
    openTabs: frame.tabs.map((tab) => {
      const entry: Record<string, unknown> = {
        kind: tab.kind,
        ns: [tab.db, tab.coll].filter((part) => part !== undefined && part !== "").join("."),
      };
      const connection = open(tab.connId);
      if (connection !== undefined) entry["connection"] = connection.name;
      return entry;
    }),
    openConnections: frame.connections.map((c) => ({ connId: c.connId, name: c.name })),
    content: active !== undefined ? (parts[active.id] ?? {}) : {},
  };
}
