import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { PatternsReport } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ToastStack } from "../../components/ToastStack";
import { setLanguage } from "../../i18n";
import { deferred } from "../../test/deferred";
import { analysis } from "../analysis/testRecords";
import { PatternsView, POLL_MS } from "./PatternsView";
import { pattern, report, row } from "./testRecords";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

afterEach(() => {
  vi.useRealTimers();
});

function setUp(answer: () => PatternsReport, visible = true) {
  const fake = installFakeBridge();
  fake.on("query_patterns", answer);
  const ui = (shown: boolean) => (
    <>
      <PatternsView connId="c1" visible={shown} />
      <ConfirmDialog />
      <ToastStack />
    </>
  );
  const view = render(ui(visible));
  return { fake, user: userEvent.setup(), show: (shown: boolean) => view.rerender(ui(shown)) };
}

const toasts = () =>
  [...document.querySelectorAll(".toast")].map((t) => [t.className.replace("toast toast-", ""), t.textContent]);

describe("query pattern view", () => {
  it("polls only while shown", async () => {
    vi.useFakeTimers();
    const { fake, show } = setUp(() => report([]), false);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS * 2));
    expect(fake.callsOf("query_patterns")).toHaveLength(0);
    show(true);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(fake.callsOf("query_patterns")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS * 2));
    expect(fake.callsOf("query_patterns")).toHaveLength(3);
    show(false);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS * 3));
    expect(fake.callsOf("query_patterns")).toHaveLength(3);
  });

  it("keeps one report in flight while the servers are slow to answer", async () => {
    vi.useFakeTimers();
    const { fake } = setUp(
      () => new Promise<PatternsReport>((resolve) => setTimeout(() => resolve(report([])), POLL_MS * 3.5)) as never,
    );
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS * 3));
    expect(fake.callsOf("query_patterns")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    expect(fake.callsOf("query_patterns")).toHaveLength(2);
  });

  it("shows sources, cards and the listed patterns, filtered and opened", async () => {
    const multi = pattern("m", {
      dbCount: 2,
      databases: [row("shop"), row("shop_eu", { existingIndex: "status_1" })],
      reasons: ["collscan", "highLoad"],
    });
    const fine = pattern("f", { kind: "ok", coll: "events", reasons: [] });
    const { user } = setUp(() =>
      report([multi, fine], {
        servers: [
          {
            connId: "c1",
            name: "prod",
            slowMs: 100,
            captureUntilMs: null,
            observed: 1,
            serverId: "c1",
            serverKnown: true,
          },
          {
            connId: "c2",
            name: "eu",
            slowMs: 50,
            captureUntilMs: null,
            observed: 1200,
            serverId: "c2",
            serverKnown: true,
          },
        ],
      }),
    );
    expect(await screen.findByTestId("pattern-sources")).toHaveTextContent(
      "Sources: connections with the Performance tab open · prod: 1 operation · eu: 1,200 operations",
    );
    expect(screen.getByText("Patterns to review").nextSibling).toHaveTextContent("1");
    expect(screen.getByText("In several databases").nextSibling).toHaveClass("warn");
    const cards = screen.getAllByTestId("pattern");
    expect(cards).toHaveLength(1);
    expect(cards[0]).toHaveClass("pat-multi");
    expect(cards[0]).toHaveTextContent("Slowfindorders2 databases");

    await user.click(screen.getByRole("checkbox", { name: "Show the ones that are fine" }));
    expect(screen.getAllByTestId("pattern")).toHaveLength(2);
    await user.type(screen.getByRole("textbox", { name: /Filter by collection/ }), "  EVENTS ");
    expect(screen.getAllByTestId("pattern")).toHaveLength(1);
    await user.clear(screen.getByRole("textbox", { name: /Filter by collection/ }));
    await user.type(screen.getByRole("textbox", { name: /Filter by collection/ }), "nothing");
    expect(screen.getByText("No pattern matches this filter.")).toBeInTheDocument();
    await user.clear(screen.getByRole("textbox", { name: /Filter by collection/ }));
    await user.click(screen.getByRole("radio", { name: "Several databases" }));
    expect(screen.getAllByTestId("pattern")).toHaveLength(1);

    await user.click(within(screen.getByTestId("pattern")).getByRole("button", { expanded: false }));
    const card = screen.getByTestId("pattern");
    expect(card).toHaveTextContent("Same query in 2 databases: this is an application problem.");
    expect(card).toHaveTextContent("Runs a lot: 20 executions add up to 50% of the observed time.");
    expect(card).toHaveTextContent("3 above slowms");
    const rows = within(screen.getByTestId("pattern-databases")).getAllByRole("row");
    expect(rows[1]).toHaveTextContent("prodshop10100 msmissing");
    expect(rows[2]).toHaveTextContent("exists: status_1");
    expect(card).toHaveTextContent("Exists in 1 of 2 databases");
    expect(within(card).getByRole("button", { name: "Create in every database missing it (1)" })).toBeInTheDocument();
  });

  it("groups the observed counts in the language's format and still picks the plural by the count", async () => {
    setLanguage("pt");
    setUp(() =>
      report([], {
        servers: [
          {
            connId: "c1",
            name: "prod",
            slowMs: 100,
            captureUntilMs: null,
            observed: 1000,
            serverId: "c1",
            serverKnown: true,
          },
          {
            connId: "c2",
            name: "eu",
            slowMs: 50,
            captureUntilMs: null,
            observed: 1,
            serverId: "c2",
            serverKnown: true,
          },
        ],
      }),
    );
    expect(await screen.findByTestId("pattern-sources")).toHaveTextContent(/prod: 1\.000 operações · eu: 1 operação$/);
  });

  it("says when nothing was recorded, and keeps the list when a refresh fails", async () => {
    vi.useFakeTimers();
    let fail = false;
    setUp(() => {
      if (fail) throw { code: "conn.notConnected", params: {}, detail: null };
      return report([pattern("p")]);
    });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getAllByTestId("pattern")).toHaveLength(1);
    fail = true;
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(screen.getAllByTestId("pattern")).toHaveLength(1);
    fail = false;
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the empty message without patterns and clears them", async () => {
    let patterns = [pattern("p")];
    const { fake, user } = setUp(() => report(patterns));
    fake.on("query_patterns_clear", () => {
      patterns = [];
      return null;
    });
    await screen.findByTestId("pattern");
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(await screen.findByText(/No operations recorded yet/)).toBeInTheDocument();
    expect(fake.callsOf("query_patterns_clear")).toHaveLength(1);
  });

  it("starts a capture after confirmation, counts down and stops it", async () => {
    let until: number | null = null;
    const { fake, user } = setUp(() =>
      report([], {
        servers: [
          {
            connId: "c1",
            name: "prod",
            slowMs: 100,
            captureUntilMs: until,
            observed: 0,
            serverId: "c1",
            serverKnown: true,
          },
        ],
      }),
    );
    fake.on("pattern_capture_start", () => {
      until = Date.now() + 29_500;
      return { untilMs: until, previousSlowMs: 1500, previousSampleRate: 1 };
    });
    const stopped = deferred<null>();
    fake.on("pattern_capture_stop", async () => {
      await stopped.promise;
      until = null;
      return null;
    });
    const box = await screen.findByTestId("pattern-capture");
    await vi.waitFor(() => expect(within(box).getByRole("button", { name: "Capture" })).toBeEnabled());
    await user.click(within(box).getByRole("radio", { name: "30 s" }));
    await user.click(within(box).getByRole("radio", { name: "25%" }));
    await user.click(within(box).getByRole("button", { name: "Capture" }));
    const confirm = screen.getByTestId("confirm-dialog");
    expect(confirm).toHaveTextContent(
      "For 30 s the server will log 25% of all operations (slowms = 0, sampleRate = 0.25)",
    );
    await user.click(within(confirm).getByRole("button", { name: "Capture" }));
    expect(
      await screen.findByText("Capture started: slowms was 1,500 ms and will be restored at the end"),
    ).toBeVisible();
    expect(fake.callsOf("pattern_capture_start")).toEqual([{ connId: "c1", seconds: 30, sampleRate: 0.25 }]);
    expect(await within(box).findByText("Capturing… 30 s")).toHaveClass("warn");
    await user.click(within(box).getByRole("button", { name: "Stop" }));
    // The countdown gives way to the stop at once, while the server restores its settings.
    expect(within(box).getByRole("status")).toHaveTextContent("Stopping…");
    expect(within(box).getByRole("button", { name: "Stop" })).toBeDisabled();
    await act(async () => stopped.resolve(null));
    expect(await within(box).findByRole("button", { name: "Capture" })).toBeInTheDocument();
    expect(fake.callsOf("pattern_capture_stop")).toEqual([{ connId: "c1" }]);
  });

  it("disables the capture without a monitor here, and shows a refused start in a toast", async () => {
    const { fake, user } = setUp(() => report([], { servers: [] }));
    expect(await screen.findByText("No connection has the Performance tab open.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Capture" })).toBeDisabled();
    // Once the connection is a source (here after a clear refreshed the list), the button is enabled.
    fake.on("query_patterns", () => report([]));
    fake.on("query_patterns_clear", () => null);
    fake.on("pattern_capture_start", () => {
      throw { code: "patterns.captureActive", params: {}, detail: null };
    });
    await user.click(screen.getByRole("button", { name: "Clear" }));
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "Capture" })).toBeEnabled());
    await user.click(screen.getByRole("button", { name: "Capture" }));
    await user.click(within(screen.getByTestId("confirm-dialog")).getByRole("button", { name: "Capture" }));
    expect(
      await screen.findByText("A sampled capture is running; wait for it to finish or stop it"),
    ).toBeInTheDocument();
  });

  it("creates a pattern's index where it is missing and reports each failed database", async () => {
    const p = pattern("p", {
      dbCount: 4,
      databases: [
        row("a"),
        row("b", { indexCheckFailed: true }),
        row("c", { connId: "c2", server: "eu" }),
        row("d", { existingIndex: "status_1" }),
      ],
    });
    const { fake, user } = setUp(() => report([p]));
    fake.on("create_index_many", ({ targets }) =>
      targets.map((target) => ({
        ...target,
        ok: target.db !== "c",
        error: target.db === "c" ? { code: "mongo.network", params: {}, detail: null } : null,
      })),
    );
    await user.click(await screen.findByRole("button", { expanded: false }));
    await user.click(screen.getByRole("button", { name: "Create in every database missing it (3)" }));
    const confirm = screen.getByTestId("confirm-dialog");
    expect(confirm).toHaveTextContent("Create the index { status: 1 } (status_1) on orders in these 3 databases?");
    expect(confirm).toHaveTextContent("• prod / a • prod / b • eu / c");
    await user.click(within(confirm).getByRole("button", { name: "Create in 3 databases" }));
    await screen.findByText("Index created in 2 of 3 databases");
    expect(fake.callsOf("create_index_many")).toEqual([
      {
        targets: [
          { connId: "c1", db: "a" },
          { connId: "c1", db: "b" },
          { connId: "c2", db: "c" },
        ],
        coll: "orders",
        keys: '{"status":1}',
        name: "status_1",
      },
    ]);
    expect(toasts()).toEqual([
      ["error", "Index created in 2 of 3 databases"],
      ["error", "c: Network error while talking to MongoDB"],
    ]);
  });

  it("copies the index script and opens the analysis of the slowest execution", async () => {
    const p = pattern("p", { sampleConnId: "c9" });
    const { fake, user } = setUp(() => report([p]));
    fake.on("plugin:clipboard-manager|write_text", () => null);
    fake.on("analyze_slow_op", () => analysis());
    await user.click(await screen.findByRole("button", { expanded: false }));
    await user.click(screen.getByRole("button", { name: "Copy script (all databases)" }));
    expect(await screen.findByText(/^Script copied/)).toBeInTheDocument();
    const [copied] = fake.callsOf("plugin:clipboard-manager|write_text");
    expect(copied?.text).toMatch(/^\/\/ Mossgate: same index for the pattern find orders in 1 databases\n/);
    expect(copied?.text).toContain('for (const dbName of ["shop"]) {');

    await user.click(screen.getByRole("button", { name: "Analyze the slowest execution" }));
    expect(await screen.findByTestId("analysis-dialog")).toHaveTextContent("Inefficient");
    expect(fake.callsOf("analyze_slow_op")[0]).toMatchObject({ connId: "c9", ns: "shop.orders" });
  });

  it("renders shapes, hosts, apps and server names as text", async () => {
    const markup = '<img src=x onerror="alert(1)">';
    const p = pattern("p", {
      shape: markup,
      apps: [markup],
      hosts: [markup],
      databases: [row("shop", { server: markup })],
    });
    const { user } = setUp(() =>
      report([p], {
        servers: [
          {
            connId: "c1",
            name: markup,
            slowMs: 1,
            captureUntilMs: null,
            observed: 2,
            serverId: "c1",
            serverKnown: true,
          },
        ],
      }),
    );
    await user.click(await screen.findByRole("button", { expanded: false }));
    expect(screen.getByTestId("pattern-sources")).toHaveTextContent(`${markup}: 2 operations`);
    expect(screen.getAllByText(markup).length).toBeGreaterThanOrEqual(4);
    expect(screen.getByTestId("patterns-view").querySelector("img")).toBeNull();
  });
});
