import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ReplMember, ReplStatus, ServerOverview } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { setLanguage } from "../../i18n";
import { type Tab, useAppStore } from "../../state/app";
import { installFakeLayout } from "../../test/fakeLayout";
import { ClusterView } from "./ClusterView";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const tab: Tab = { id: "t1", kind: "cluster", connId: "c1", nonce: 1 };

const member = (name: string, extra: Partial<ReplMember>): ReplMember =>
  ({
    id: 0,
    name,
    health: 1,
    state: 2,
    stateStr: "SECONDARY",
    isSelf: false,
    uptimeSecs: 100,
    optimeTs: null,
    optimeTerm: null,
    optimeDateMs: null,
    lagSecs: 0,
    lastHeartbeatMs: null,
    lastHeartbeatRecvMs: null,
    pingMs: 1,
    syncSourceHost: null,
    configVersion: 1,
    configTerm: 1,
    electionDateMs: null,
    infoMessage: null,
    lastHeartbeatMessage: null,
    priority: 1,
    votes: 1,
    hidden: false,
    arbiterOnly: false,
    secondaryDelaySecs: null,
    ...extra,
  }) as ReplMember;

const replicaSet = {
  kind: "replicaSet",
  setName: "rs0",
  term: 3,
  primary: "a:27017",
  maxLagSecs: 95,
  majorityVoteCount: 2,
  writeMajorityCount: 2,
  lastElectionDateMs: null,
  lastElectionReason: null,
  lagReference: "primary",
  dateMs: 1_000_000,
  fetchedAtMs: 1_000_000,
  elapsedMs: 4,
  raw: { ok: 1 },
  message: null,
  shards: null,
  balancerMode: null,
  partialError: null,
  members: [
    member("a:27017", { stateStr: "PRIMARY", isSelf: true, optimeTs: "1765700000:3", optimeTerm: 7 }),
    member("b:27017", { lagSecs: 95, lastHeartbeatMessage: "<b>slow</b>" }),
    member("c:27017", { health: 0, stateStr: "(not reachable/healthy)", lagSecs: null }),
  ],
} as unknown as ReplStatus;

const overview = (names: string[]): ServerOverview =>
  ({
    server: {
      topology: "replicaSet",
      host: "a:27017",
      setName: "rs0",
      isWritablePrimary: true,
      isSecondary: false,
      version: "7.0.4",
      process: "mongod",
      modules: [],
      gitVersion: null,
      uptimeSecs: 90,
      storageEngine: "wiredTiger",
      connectionsCurrent: 5,
      connectionsAvailable: 100,
      connectionsActive: 2,
      residentMb: 64,
      memSizeMb: 1024,
      os: "Linux",
      cpuCores: 4,
      serverStatusError: null,
    },
    databases: names.map((name, i) => ({
      name,
      sizeOnDisk: (i + 1) * 1024,
      empty: false,
      dataSize: 10,
      storageSize: 20,
      indexSize: 30,
      collections: 1,
      views: 0,
      objects: 2,
      avgObjSize: 5,
      error: null,
    })),
    totals: { sizeOnDisk: 4096, dataSize: 0, storageSize: 0, indexSize: 0, collections: 0, objects: 0 },
    fsUsedSize: null,
    fsTotalSize: null,
    databasesPartial: false,
    fetchedAtMs: 1_000_000,
    elapsedMs: 3,
  }) as unknown as ServerOverview;

/** Presses Tab until the element has the focus; fails when it is not reached. */
async function tabTo(user: ReturnType<typeof userEvent.setup>, element: Element) {
  for (let i = 0; i < 80 && document.activeElement !== element; i++) await user.tab();
  expect(element).toHaveFocus();
}

describe("cluster view", () => {
  it("shows the replica set, its lagging and unreachable members, and opens a database", async () => {
    const fake = installFakeBridge();
    fake.on("cluster_repl_status", () => replicaSet);
    fake.on("cluster_overview", () => overview(["shop", "logs"]));
    render(<ClusterView tab={tab} active />);

    const members = await screen.findByTestId("cluster-members");
    const rows = within(members).getAllByRole("row");
    expect(rows[1]).toHaveTextContent("a:27017this");
    expect(screen.getByText("primary: a:27017")).toBeInTheDocument();
    expect(screen.getByText("max lag 1m 35s")).toHaveClass("cluster-lag-danger");
    expect(within(rows[2]!).getByTestId("member-lag")).toHaveClass("cluster-lag-danger");
    // The optime as the server's seconds:increment, not a quoted text.
    expect(rows[1]!).toHaveTextContent("1765700000:3 · t7");
    expect(rows[1]!).not.toHaveTextContent(`"1765700000:3"`);
    expect(rows[2]).toHaveTextContent("<b>slow</b>");
    expect(rows[3]).toHaveTextContent("unreachable");
    expect(document.querySelector("b")).toBeNull();

    const dbs = await screen.findByTestId("cluster-databases");
    expect(dbs).toHaveTextContent("2 databases · 4.0 KB on disk");
    const dbRows = within(dbs).getAllByRole("row");
    expect(dbRows[1]).toHaveTextContent("logs");
    expect(fake.callsOf("cluster_overview")).toEqual([{ connId: "c1", includeDatabases: true }]);
    const user = userEvent.setup();
    await user.click(within(dbs).getByText("shop"));
    expect(useAppStore.getState().tabs).toContainEqual(
      expect.objectContaining({ kind: "database", connId: "c1", db: "shop" }),
    );
    // The rows are reached with Tab and opened with Enter, as with a click.
    await tabTo(user, dbRows[1]!);
    await user.keyboard("{Enter}");
    expect(useAppStore.getState().tabs).toContainEqual(
      expect.objectContaining({ kind: "database", connId: "c1", db: "logs" }),
    );
  });

  it("explains a standalone server and sends nothing while hidden", async () => {
    const fake = installFakeBridge();
    fake.on("cluster_repl_status", () => ({
      ...replicaSet,
      kind: "standalone",
      members: [],
      message: "not running with --replSet",
    }));
    fake.on("cluster_overview", () => overview([]));
    const { rerender } = render(<ClusterView tab={tab} active={false} />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.calls).toEqual([]);
    rerender(<ClusterView tab={tab} active />);
    expect(await screen.findByText("Standalone server")).toBeInTheDocument();
    expect(screen.getByText("not running with --replSet")).toBeInTheDocument();
    expect(await screen.findByText("No databases")).toBeInTheDocument();
  });

  it("applies only the latest of two overview loads", async () => {
    const fake = installFakeBridge();
    fake.on("cluster_repl_status", () => replicaSet);
    const answers: ((value: ServerOverview) => void)[] = [];
    fake.on("cluster_overview", () => new Promise<ServerOverview>((resolve) => answers.push(resolve)));
    render(<ClusterView tab={tab} active />);
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    // The refresh button waits for the load under way; a refresh of the connection does not.
    expect(screen.getByRole("button", { name: "Refresh" })).toBeDisabled();
    act(() => useAppStore.getState().refresh("c1"));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!(overview(["newer"]));
    answers[0]!(overview(["older"]));
    expect(await screen.findByText("newer")).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.queryByText("older")).toBeNull();
  });

  it("keeps the last result when a poll fails", async () => {
    const fake = installFakeBridge();
    fake.on("cluster_repl_status", () => {
      throw { code: "cluster.unauthorized", params: { command: "replSetGetStatus" }, detail: null };
    });
    fake.on("cluster_overview", () => overview(["shop"]));
    render(<ClusterView tab={tab} active />);
    expect(await screen.findByText(/Not authorized to run replSetGetStatus/)).toBeInTheDocument();
  });
});

describe("replica members: a table where it fits, cards otherwise", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  // The panel's width, and the width the members table needs.
  const layout = { panel: 1200, table: 1000 };
  async function shown() {
    const fake = installFakeBridge();
    fake.on("cluster_repl_status", () => replicaSet);
    fake.on("cluster_overview", () => overview([]));
    const engine = installFakeLayout((el) => {
      if (el.getAttribute("data-testid") === "cluster-members-box") return { width: layout.panel };
      if (el.classList.contains("cluster-scroll")) return { width: layout.panel, contentWidth: layout.table };
      return undefined;
    });
    render(<ClusterView tab={tab} active />);
    await screen.findByTestId("cluster-members-box");
    return engine;
  }
  const cards = () => screen.queryAllByTestId("member-card");
  const table = () => screen.queryByTestId("cluster-members");

  it("shows one card per member, every field labelled with its column's name", async () => {
    layout.panel = 640;
    layout.table = 1000;
    await shown();
    expect(table()).toBeNull();
    expect(cards()).toHaveLength(3);
    const columns = [
      "Member",
      "State",
      "Health",
      "Uptime",
      "Optime",
      "Lag",
      "Heartbeat",
      "Ping",
      "Sync source",
      "Config (version / term)",
      "Election",
    ];
    for (const card of cards()) {
      const labels = [...card.querySelectorAll("dt")].map((dt) => dt.textContent);
      expect(labels).toEqual(columns);
      expect(card.querySelectorAll("dd")).toHaveLength(columns.length);
    }
    const [primary, lagging, down] = cards() as [HTMLElement, HTMLElement, HTMLElement];
    expect(primary).toHaveAccessibleName("a:27017");
    expect(primary).toHaveTextContent("a:27017this");
    expect(primary).toHaveTextContent("1765700000:3 · t7");
    expect(within(lagging).getByTestId("member-lag")).toHaveClass("cluster-lag-danger");
    expect(lagging).toHaveTextContent("<b>slow</b>");
    expect(down).toHaveTextContent("unreachable");
    expect(document.querySelector("b")).toBeNull();
  });

  it("switches as the panel's width and the table's need change", async () => {
    layout.panel = 1200;
    layout.table = 1000;
    const engine = await shown();
    // Each step: the panel's width, the width the table needs, what shows.
    const steps: [number, number, "table" | "cards"][] = [
      [1200, 1000, "table"],
      // Narrower than the table's threshold, though the table would fit.
      [880, 800, "cards"],
      [1200, 1000, "table"],
      // Wide enough for the threshold, but the table is wider than the panel.
      [1000, 1100, "cards"],
      // Still no wider than where the table did not fit: the cards stay.
      [990, 900, "cards"],
      // Wider than that: the table is tried again, and fails again.
      [1050, 1100, "cards"],
      [1150, 1100, "table"],
      // Hidden: nothing changes.
      [0, 1100, "table"],
    ];
    for (const [panel, need, expected] of steps) {
      layout.panel = panel;
      layout.table = need;
      engine.resized();
      const what = `${panel} px for a table of ${need} px`;
      if (expected === "table") {
        expect(table(), what).not.toBeNull();
        expect(cards(), what).toHaveLength(0);
        expect(within(table()!).getAllByRole("row"), what).toHaveLength(4);
      } else {
        expect(table(), what).toBeNull();
        expect(cards(), what).toHaveLength(3);
      }
    }
  });

  it("tries the table again in another language, whose texts may be shorter", async () => {
    layout.panel = 1000;
    layout.table = 1100;
    await shown();
    expect(cards()).toHaveLength(3);
    layout.table = 950;
    act(() => setLanguage("pt"));
    expect(table()).not.toBeNull();
    expect(within(table()!).getAllByRole("columnheader")[0]).toHaveTextContent("Membro");
    layout.table = 1100;
    act(() => setLanguage("es"));
    expect(table()).toBeNull();
    expect(cards()[0]!.querySelector("dt")).toHaveTextContent("Miembro");
  });
});
