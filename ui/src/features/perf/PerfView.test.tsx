import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { CurrentOp, PerfSample, PerfSnapshot, SlowOp } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { StatusBar } from "../../app/StatusBar";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ToastStack } from "../../components/ToastStack";
import { type Tab, useAppStore } from "../../state/app";
import { analysis } from "../analysis/testRecords";
import { PerfView } from "./PerfView";
import { tick } from "./testRecords";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));
// The charts draw on a canvas, which jsdom has not; the view's data flow is what is tested here.
vi.mock("./PerfChart", () => ({
  PerfChart: ({ spec, data }: { spec: { id: string }; data: (number | null)[][] }) => (
    <div data-testid={`perf-chart-${spec.id}`} data-points={data[0]?.length ?? 0} />
  ),
}));

const tab: Tab = { id: "t1", kind: "performance", connId: "c1", nonce: 1 };

function sample(t: number): PerfSample {
  return {
    t,
    insert: 1,
    query: 2,
    update: 0.5,
    delete: 0,
    getmore: 0,
    command: 3,
    connections: 12,
    activeConnections: 4,
    netIn: 2048,
    netOut: 4096,
    resident: 100,
    virtual: 900,
    cache: 50,
    dirty: 1,
    queuedReaders: 0,
    queuedWriters: 0,
    activeReaders: 1,
    activeWriters: 0,
    readLatency: 0.2,
    writeLatency: 0.4,
    commandLatency: 0.1,
    unreported: [],
  };
}

const op = (extra: Partial<CurrentOp>): CurrentOp => ({
  opid: 77,
  op: "query",
  ns: "shop.orders",
  secsRunning: 0,
  microsecsRunning: 850_500,
  client: "10.0.0.1:5000",
  appName: "",
  desc: "conn1",
  planSummary: "COLLSCAN",
  waitingForLock: false,
  raw: { opid: 77 },
  ...extra,
});

const slow = (ns: string, durationMs: number): SlowOp =>
  ({
    t: null,
    ns,
    op: "find",
    durationMs,
    planSummary: "COLLSCAN",
    docsExamined: 5,
    keysExamined: 0,
    nreturned: 1,
    appName: "app",
    client: "",
    command: { find: "x" },
    hasSortStage: false,
  }) as unknown as SlowOp;

function setUp(snapshot: Partial<PerfSnapshot> = {}) {
  const fake = installFakeBridge();
  const listenersAtStart: number[] = [];
  fake.on("perf_start", () => {
    listenersAtStart.push(fake.listenerCount("perf-tick"));
    return { history: [], header: null, slow: [], slowMs: 100, ...snapshot };
  });
  fake.on("perf_stop", () => null);
  const view = render(
    <>
      <PerfView tab={tab} active />
      <ConfirmDialog />
      <ToastStack />
    </>,
  );
  return { fake, view, listenersAtStart };
}

/** Presses Tab until the element has the focus; fails when it is not reached. */
async function tabTo(user: ReturnType<typeof userEvent.setup>, element: Element) {
  for (let i = 0; i < 80 && document.activeElement !== element; i++) await user.tab();
  expect(element).toHaveFocus();
}

describe("performance view", () => {
  it("leaves the slowms field empty when the start could not read the server's threshold", async () => {
    const { fake } = setUp({ slowMs: null });
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    await userEvent.setup().click(screen.getByRole("tab", { name: /Slow/ }));
    expect(screen.getByRole("textbox", { name: "slowms" })).toHaveValue("");
  });

  it("starts the monitor, draws figures from ticks and ignores other connections", async () => {
    const { fake, view, listenersAtStart } = setUp({ history: [sample(1)] });
    expect(await screen.findByText("native sampler · 1 sample")).toBeInTheDocument();
    expect(fake.callsOf("perf_start")).toEqual([{ connId: "c1", intervalMs: 1000, includeIdle: false }]);
    // The first tick follows the start at once: the view listens before it starts.
    expect(listenersAtStart).toEqual([1]);
    await screen.findByDisplayValue("100");

    act(() =>
      fake.emit(
        "perf-tick",
        tick({ sample: sample(2), hot: [{ ns: "shop.orders", load: 0.42, reads: 3, writes: 1 }] }),
      ),
    );
    act(() => fake.emit("perf-tick", tick({ connId: "other", sample: sample(3) })));
    expect(screen.getByTestId("perf-samples")).toHaveTextContent("2 samples");
    expect(screen.getByTestId("perf-chart-ops")).toHaveAttribute("data-points", "2");
    expect(screen.getByText("Operations/s").parentElement).toHaveTextContent("6.5");
    expect(screen.getByText("Network in").parentElement).toHaveTextContent("2.0 KB/s");
    expect(screen.getByText("WiredTiger cache").parentElement).toHaveTextContent("50.0 MB");
    expect(screen.getByTestId("perf-hot")).toHaveTextContent("shop.orders42%");

    view.unmount();
    await vi.waitFor(() => expect(fake.callsOf("perf_stop")).toEqual([{ connId: "c1" }]));
    expect(fake.listenerCount("perf-tick")).toBe(0);
  });

  it("shows a dash, not a zero, for what the server did not report", async () => {
    const { fake } = setUp();
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    const bare = {
      ...sample(2),
      unreported: ["insert", "query", "update", "delete", "getmore", "command", "netIn", "cache", "activeConnections"],
    };
    act(() => fake.emit("perf-tick", tick({ sample: bare })));
    const card = (label: string) => screen.getByText(label).parentElement;
    expect(card("Operations/s")).toHaveTextContent("—");
    expect(card("Network in")).toHaveTextContent("—");
    expect(card("Network in")).not.toHaveTextContent("B/s");
    expect(card("WiredTiger cache")).toHaveTextContent("—");
    expect(card("Network out")).toHaveTextContent("KB/s");
  });

  it("renders nothing new while paused and everything on resume", async () => {
    const { fake } = setUp();
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Pause" }));
    for (let t = 1; t <= 20; t++) act(() => fake.emit("perf-tick", tick({ sample: sample(t) })));
    expect(screen.getByTestId("perf-samples")).toHaveTextContent("0 samples");
    await user.click(screen.getByRole("button", { name: "Resume" }));
    expect(screen.getByTestId("perf-samples")).toHaveTextContent("20 samples");
    expect(screen.getByTestId("perf-chart-memory")).toHaveAttribute("data-points", "20");
  });

  it("kills an operation after confirmation, showing ? for an empty namespace", async () => {
    const { fake } = setUp();
    fake.on("kill_op", () => null);
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    act(() =>
      fake.emit(
        "perf-tick",
        tick({
          ops: [
            op({ ns: "", waitingForLock: true }),
            op({ opid: "sh1:9", microsecsRunning: 2_000_000, secsRunning: 2 }),
          ],
        }),
      ),
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: /Operations/ }));
    const rows = within(screen.getByTestId("perf-ops")).getAllByRole("row");
    expect(rows[1]).toHaveTextContent("querylock");
    expect(rows[1]).toHaveTextContent("850.5 ms");
    expect(rows[2]).toHaveTextContent("2s");
    await user.click(within(rows[1]!).getByRole("button", { name: "Kill (killOp)" }));
    let dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Kill operation 77 (query on ?), running for 0s?");
    // The first focus is on the safe button: Enter straight away kills nothing.
    await vi.waitFor(() => expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus());
    await user.keyboard("{Enter}");
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(fake.callsOf("kill_op")).toEqual([]);
    await user.click(within(rows[1]!).getByRole("button", { name: "Kill (killOp)" }));
    dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Kill (killOp)" }));
    expect(await screen.findByText("Operation killed")).toBeInTheDocument();
    expect(fake.callsOf("kill_op")).toEqual([{ connId: "c1", opid: 77 }]);
  });

  it("lists, filters and clears slow operations and applies slowms", async () => {
    const { fake } = setUp();
    fake.on("set_slow_ms", () => 100);
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    act(() => fake.emit("perf-tick", tick({ slow: [slow("shop.orders", 1500), slow("shop.users", 20)] })));
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: /Slow/ }));
    const table = screen.getByTestId("perf-slow");
    expect(within(table).getAllByRole("row")[1]).toHaveTextContent("shop.users");
    expect(within(table).getByText("1,500 ms")).toHaveClass("perf-danger");

    await user.type(screen.getByRole("textbox", { name: /Filter/ }), "ORDERS");
    expect(within(screen.getByTestId("perf-slow")).getAllByRole("row")).toHaveLength(2);

    const field = screen.getByDisplayValue("100");
    await user.clear(field);
    await user.type(field, "2x5{Enter}");
    expect(await screen.findByText("slowms changed from 100 to 25 ms")).toBeInTheDocument();
    expect(fake.callsOf("set_slow_ms")).toEqual([{ connId: "c1", slowMs: 25 }]);

    // A refusal puts the server's threshold back in the field.
    fake.on("set_slow_ms", () => {
      throw { code: "patterns.captureActive", params: {}, detail: null };
    });
    await user.clear(field);
    await user.type(field, "7{Enter}");
    await vi.waitFor(() => expect(screen.getByDisplayValue("25")).toBe(field));
    expect(field).toHaveClass("field");

    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.queryByTestId("perf-slow")).toBeNull();
    expect(screen.getByText(/No slow operations recorded yet/)).toBeInTheDocument();
  });

  it("opens the analysis of a slow operation from its button, not its detail", async () => {
    const { fake } = setUp();
    fake.on("analyze_slow_op", () => analysis());
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    act(() =>
      fake.emit(
        "perf-tick",
        tick({ slow: [slow("shop.orders", 1500), { ...slow("shop.users", 20), planSummary: "IXSCAN" }] }),
      ),
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: /Slow/ }));
    const rows = within(screen.getByTestId("perf-slow")).getAllByRole("row");
    expect(within(rows[1]!).getByRole("button", { name: "Analyze" })).toHaveClass("btn-default");
    expect(within(rows[2]!).getByRole("button", { name: "Analyze" })).toHaveClass("btn-primary");
    await user.click(within(rows[2]!).getByRole("button", { name: "Analyze" }));
    expect(await screen.findByTestId("analysis-dialog")).toHaveTextContent("Inefficient");
    expect(screen.queryByTestId("perf-detail")).toBeNull();
    expect(fake.callsOf("analyze_slow_op")[0]).toMatchObject({ connId: "c1", ns: "shop.orders" });
    await user.keyboard("{Escape}");
    expect(screen.queryByTestId("analysis-dialog")).toBeNull();
  });

  it("reaches the operations' and slow operations' rows by keyboard and opens their detail", async () => {
    const { fake } = setUp();
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    act(() => fake.emit("perf-tick", tick({ ops: [op({ opid: 41 })], slow: [slow("shop.orders", 1500)] })));
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: /Operations/ }));
    const opRow = within(screen.getByTestId("perf-ops")).getAllByRole("row")[1]!;
    // Tab lands on the row, then on its kill button; Enter on the row opens the detail.
    await tabTo(user, opRow);
    await user.tab();
    expect(within(opRow).getByRole("button", { name: "Kill (killOp)" })).toHaveFocus();
    await user.tab({ shift: true });
    await user.keyboard("{Enter}");
    expect(await screen.findByTestId("perf-detail")).toHaveTextContent("Operation 41");
    await user.keyboard("{Escape}");
    await vi.waitFor(() => expect(screen.queryByTestId("perf-detail")).toBeNull());

    await user.click(screen.getByRole("tab", { name: /Slow/ }));
    const slowRow = within(screen.getByTestId("perf-slow")).getAllByRole("row")[1]!;
    // The namespace may break after its dot, never inside a name.
    expect(slowRow.querySelector(".perf-ns")?.innerHTML).toMatch(/^<span>shop\.<wbr><\/span><span>orders<\/span>$/);
    await tabTo(user, slowRow);
    await user.keyboard(" ");
    expect(await screen.findByTestId("perf-detail")).toHaveTextContent("find on shop.orders · 1,500 ms");
    await user.keyboard("{Escape}");
    await vi.waitFor(() => expect(screen.queryByTestId("perf-detail")).toBeNull());
    // Enter on the row's Analyze button opens the analysis alone.
    fake.on("analyze_slow_op", () => analysis());
    within(slowRow).getByRole("button", { name: "Analyze" }).focus();
    await user.keyboard("{Enter}");
    expect(await screen.findByTestId("analysis-dialog")).toBeInTheDocument();
    expect(screen.queryByTestId("perf-detail")).toBeNull();
  });

  it("turns the connection's status dot at the first failed tick and back at the next reading", async () => {
    const { fake, view } = setUp({ history: [sample(1)] });
    const server = { version: "7.0.0", topology: "Standalone", hosts: ["h"], setName: null };
    act(() =>
      useAppStore.setState({ connections: [{ connId: "c1", name: "prod", server }], tabs: [tab], activeTabId: "t1" }),
    );
    render(<StatusBar onAbout={() => {}} />);
    await vi.waitFor(() => expect(fake.listenerCount("perf-tick")).toBe(1));
    const dot = () => screen.getByTestId("status-dot");
    expect(dot()).not.toHaveClass("unreachable");
    act(() =>
      fake.emit(
        "perf-tick",
        tick({ sample: null, header: null, error: { code: "mongo.unreachable", params: {}, detail: null } }),
      ),
    );
    expect(dot()).toHaveClass("unreachable");
    act(() => fake.emit("perf-tick", tick({ sample: sample(2) })));
    expect(dot()).not.toHaveClass("unreachable");
    // A monitor closed while failing leaves no failed dot behind.
    act(() => fake.emit("perf-tick", tick({ error: { code: "mongo.network", params: {}, detail: null } })));
    expect(dot()).toHaveClass("unreachable");
    view.unmount();
    expect(dot()).not.toHaveClass("unreachable");
  });

  it("shows a failed start in its error box", async () => {
    const fake = installFakeBridge();
    fake.on("perf_start", () => {
      throw { code: "server.unreachable", params: {}, detail: "connection refused" };
    });
    fake.on("perf_stop", () => null);
    render(<PerfView tab={tab} active />);
    expect(await screen.findByRole("alert")).toBeInTheDocument();
  });
});
