import { describe, expect, it } from "vitest";

import type { PerfSample, PerfTick, SlowOp } from "../../api";
import {
  CHARTS,
  columns,
  figureSum,
  SINGLE_SAMPLE_SPAN,
  timeLabels,
  timeSplits,
  xRange,
  yLabels,
  yRange,
} from "./charts";
import {
  digitsOnly,
  EMPTY,
  filterSlow,
  hotNote,
  mergeSnapshot,
  mergeTick,
  onChain,
  SAMPLE_WINDOW,
  SLOW_WINDOW,
  slowMsValue,
} from "./model";
import { tick } from "./testRecords";

const sample = (t: number): PerfSample =>
  ({ t, insert: t, query: 1, update: 0, delete: 0, getmore: 0, command: 2 }) as unknown as PerfSample;
const slowOp = (ns: string, extra: Partial<SlowOp> = {}): SlowOp =>
  ({ t: 0, ns, op: "query", durationMs: 10, planSummary: "IXSCAN { a: 1 }", ...extra }) as SlowOp;

describe("merging ticks", () => {
  it("keeps the last 300 samples", () => {
    let state = EMPTY;
    for (let t = 1; t <= SAMPLE_WINDOW + 1; t++) state = mergeTick(state, tick({ sample: sample(t) }));
    expect(state.samples).toHaveLength(SAMPLE_WINDOW);
    expect(state.samples[0]?.t).toBe(2);
    expect(state.shown.last?.t).toBe(SAMPLE_WINDOW + 1);
  });

  it("puts new slow operations first, newest first, and bounds the list", () => {
    let state = mergeTick(EMPTY, tick({ slow: [slowOp("a.1"), slowOp("a.2")] }));
    state = mergeTick(state, tick({ slow: [] }));
    expect(state.shown.slow.map((o) => o.ns)).toEqual(["a.2", "a.1"]);
    state = mergeTick(state, tick({ slow: [slowOp("b.1"), slowOp("b.2"), slowOp("b.3")] }));
    expect(state.shown.slow.map((o) => o.ns)).toEqual(["b.3", "b.2", "b.1", "a.2", "a.1"]);
    const many = Array.from({ length: 250 }, (_, i) => slowOp(`m.${i}`));
    state = mergeTick(state, tick({ slow: many }));
    expect(state.shown.slow).toHaveLength(SLOW_WINDOW);
    expect(state.shown.slow[0]?.ns).toBe("m.249");
  });

  it.each([
    ["an absent hot list keeps the table", null, ["db.c"]],
    ["an empty hot list empties it", [], []],
  ])("%s", (_name, hot, expected) => {
    const header = { host: "h" } as PerfTick["header"];
    let state = mergeTick(EMPTY, tick({ header, hot: [{ ns: "db.c", load: 0.5, reads: 1, writes: 2 }] }));
    state = mergeTick(state, tick({ hot }));
    expect(state.shown.hot.map((h) => h.ns)).toEqual(expected);
    expect(state.shown.header?.host).toBe("h");
  });

  it("shows a tick's error until the next tick without one", () => {
    let state = mergeTick(EMPTY, tick({ error: { code: "x", message: "serverStatus failed" } as never }));
    expect(state.shown.error).toContain("serverStatus failed");
    state = mergeTick(state, tick({ sample: sample(1) }));
    expect(state.shown.error).toBeNull();
  });
});

describe("merging snapshots", () => {
  it("replaces samples and slow list, and ignores an empty snapshot", () => {
    const history = Array.from({ length: 310 }, (_, i) => sample(i));
    const state = mergeSnapshot(EMPTY, { history, header: null, slow: [slowOp("x.1"), slowOp("x.2")], slowMs: 100 });
    expect(state.samples).toHaveLength(SAMPLE_WINDOW);
    expect(state.shown.last?.t).toBe(309);
    expect(state.shown.slow.map((o) => o.ns)).toEqual(["x.2", "x.1"]);
    expect(mergeSnapshot(state, { history: [], header: null, slow: [], slowMs: 100 })).toBe(state);
  });
});

describe("the busiest-collections note", () => {
  const header = (process: string) =>
    ({
      timestampMs: 0,
      host: "h",
      version: "7.0",
      process,
      uptimeSecs: 1,
      setName: null,
      isPrimary: null,
      cacheMaxBytes: null,
    }) as const;
  it.each([
    ["a first tick", "mongod", [null], "perf.hot.empty"],
    ["top answered, nothing busy", "mongod", [null, []], "perf.hot.empty"],
    ["a standalone without top", "mongod", [null, null], "perf.hot.unavailable"],
    ["a router", "mongos", [null, null, null], "perf.hot.empty"],
  ] as const)("%s", (_name, process, hots, expected) => {
    let state = EMPTY;
    for (const hot of hots)
      state = mergeTick(state, tick({ header: header(process), hot: hot === null ? null : [...hot] }));
    expect(hotNote(state.shown)).toBe(expected);
  });
});

describe("a server that stops answering", () => {
  const failed = tick({ sample: null, header: null, error: { code: "conn.notConnected", params: {}, detail: null } });

  it("marks the figures stale at the first failed tick and breaks the lines once", () => {
    let state = mergeTick(EMPTY, tick({ sample: sample(1) }));
    state = mergeTick(state, failed, 2);
    expect(state.shown.stale).toBe(true);
    expect(state.shown.last?.t).toBe(1);
    expect(state.samples).toHaveLength(2);
    expect(state.samples[1]?.t).toBe(2);
    expect(columns(CHARTS[0]!, state.samples)[1]).toEqual([1, null]);
    state = mergeTick(state, failed, 3);
    expect(state.samples).toHaveLength(2);
    state = mergeTick(state, tick({ sample: sample(4) }));
    expect(state.shown.stale).toBe(false);
    expect(state.shown.error).toBeNull();
    expect(state.samples.map((s) => s.t)).toEqual([1, 2, 4]);
  });

  it("has no line to break before the first sample", () => {
    const state = mergeTick(EMPTY, failed, 2);
    expect(state.shown.stale).toBe(true);
    expect(state.samples).toHaveLength(0);
  });
});

describe("slow-operation tools", () => {
  it.each([
    ["", ["a.orders", "b.users"]],
    ["   ", ["a.orders", "b.users"]],
    ["ORDERS", ["a.orders"]],
    ["inventory", []],
    ["orders", ["a.orders"]],
    ["collscan", ["b.users"]],
    ["billing-api", ["b.users"]],
    ["10.0.0.7", ["a.orders"]],
  ])("filter %j", (filter, expected) => {
    const list = [
      slowOp("a.orders", { appName: "", client: "10.0.0.7:51000" }),
      slowOp("b.users", { planSummary: "COLLSCAN", appName: "billing-api", client: "10.0.0.8:5000" }),
    ];
    expect(filterSlow(list, filter).map((o) => o.ns)).toEqual(expected);
  });

  it.each([
    ["", 0],
    ["150", 150],
  ])("slowms %j reads as %j", (text, value) => expect(slowMsValue(text)).toBe(value));

  it("keeps digits only in the slowms field", () => expect(digitsOnly("1e2-5 x")).toBe("125"));
});

describe("charts", () => {
  it("build a column per series and range from 0 to 1.1 times the top", () => {
    const ops = CHARTS[0]!;
    const data = columns(ops, [sample(1), sample(2)]);
    expect(data[0]).toEqual([1, 2]);
    expect(data).toHaveLength(ops.series.length + 1);
    expect(yRange(data)[1]).toBeCloseTo(2.2);
    expect(yRange([[1], [0], [-3]])).toEqual([0, 1]);
  });

  it("leave a gap, not a zero line, for a figure the server did not report", () => {
    const ops = CHARTS[0]!;
    const bare = { ...sample(2), unreported: ["insert", "query"] } as PerfSample;
    const data = columns(ops, [sample(1), bare]);
    expect(data[1]).toEqual([1, null]);
    expect(data[2]).toEqual([1, null]);
    expect(data[3]).toEqual([0, 0]);
    expect(figureSum(bare, ["insert", "query"])).toBeNull();
    expect(figureSum(bare, ["insert", "command"])).toBe(2);
  });

  it("label their vertical axis only once a sample is drawn", () => {
    const fmt = (v: number) => `${v} B/s`;
    expect(yLabels([[], []], [0, 0.5, 1], fmt)).toEqual(["", "", ""]);
    expect(yLabels([[7], [3]], [0, 2], fmt)).toEqual(["0 B/s", "2 B/s"]);
  });

  it("label an all-zero chart at zero only, and never the same text twice", () => {
    const network = CHARTS.find((c) => c.id === "network")!.format("en");
    const cases: [string, number[][], number[], string[]][] = [
      [
        "all zero",
        [
          [1, 2],
          [0, 0],
          [0, 0],
        ],
        [0, 0.5, 1],
        ["0 B/s", "", ""],
      ],
      ["rounded alike", [[1], [3]], [0, 0.4, 0.6, 1, 2, 3], ["0 B/s", "", "1 B/s", "", "2 B/s", "3 B/s"]],
    ];
    for (const [name, data, ticks, expected] of cases) {
      expect(
        yLabels(data, ticks, network).map((l) => l.replace(/\s/g, " ")),
        name,
      ).toEqual(expected);
    }
  });

  it("show a minute around a single sample, not the years of an empty span", () => {
    const half = SINGLE_SAMPLE_SPAN / 2;
    expect(xRange([1000])).toEqual([1000 - half, 1000 + half]);
    expect(xRange([1000, 1000])).toEqual([1000 - half, 1000 + half]);
    expect(xRange([1000, 1100, 1300])).toEqual([1000, 1300]);
    expect(xRange([null, 1000, undefined])).toEqual([1000 - half, 1000 + half]);
    for (const none of [[], [null], undefined]) {
      const [from, to] = xRange(none);
      expect(to - from).toBe(SINGLE_SAMPLE_SPAN);
    }
  });

  it("fall on whole seconds, so that no two ticks share a label", () => {
    const at = new Date(2026, 11, 14, 17, 39, 15).getTime() / 1000;
    const labels = timeLabels("en");
    const cases: { name: string; min: number; max: number; wanted: number; step: number }[] = [
      { name: "2 s, room for fifths", min: at, max: at + 2, wanted: 0.2, step: 1 },
      { name: "3 s, room for halves", min: at + 0.4, max: at + 3.4, wanted: 0.5, step: 1 },
      { name: "under a second", min: at + 0.1, max: at + 0.9, wanted: 0.1, step: 1 },
      { name: "a minute", min: at, max: at + 60, wanted: 7, step: 10 },
      { name: "an hour", min: at, max: at + 3600, wanted: 700, step: 900 },
    ];
    for (const c of cases) {
      const ticks = timeSplits(c.min, c.max, c.wanted);
      for (const t of ticks) {
        expect(Number.isInteger(t / c.step), c.name).toBe(true);
        expect(t >= c.min && t <= c.max, c.name).toBe(true);
      }
      if (c.max - c.min >= c.step) expect(ticks.length, c.name).toBeGreaterThan(0);
      const shown = labels(ticks);
      expect(new Set(shown).size, c.name).toBe(shown.length);
    }
    expect(timeSplits(at, at - 1, 1)).toEqual([]);
    expect(timeSplits(Number.NaN, at, 1)).toEqual([]);
  });

  it("write the axis times in the interface's language", () => {
    const at = new Date(2026, 11, 14, 19, 44, 5).getTime() / 1000;
    const cases: [string, string][] = [
      [
        "es",
        new Intl.DateTimeFormat("es", { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(at * 1000),
      ],
      [
        "en",
        new Intl.DateTimeFormat("en", { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(at * 1000),
      ],
    ];
    for (const [locale, expected] of cases) expect(timeLabels(locale)([at]), locale).toEqual([expected]);
    expect(timeLabels("es")([at])[0]).toContain("19:44:05");
    expect(timeLabels("es")([at])[0]).not.toMatch(/pm|\//i);
  });

  it("make their value format once, not on every redraw", () => {
    const Real = Intl.NumberFormat;
    let made = 0;
    const counted = class extends Real {
      constructor(...args: ConstructorParameters<typeof Real>) {
        super(...args);
        made++;
      }
    };
    Object.assign(Intl, { NumberFormat: counted });
    try {
      const formats = Object.fromEntries(CHARTS.map((spec) => [spec.id, spec.format("de-DE")]));
      const before = made;
      // A redraw formats every axis label again; a tick redraws all six charts.
      for (let redraw = 0; redraw < 50; redraw++) for (const format of Object.values(formats)) format(1234.567);
      expect(made).toBe(before);
      expect(formats["ops"]!(1234.567)).toBe("1.234,6");
      expect(formats["latency"]!(1234.567)).toBe("1.234,57");
      expect(formats["network"]!(2048)).toBe("2,0 KB/s");
      expect(CHARTS.find((spec) => spec.id === "network")!.format("en-US")(2048)).toBe("2.0 KB/s");
      expect(CHARTS[0]!.format("en-US")(1234.567)).toBe("1,234.6");
    } finally {
      Object.assign(Intl, { NumberFormat: Real });
    }
  });
});

describe("the start and stop chain", () => {
  it("starts a connection's next call only after the previous one settled", async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    const first = onChain(
      "c9",
      () => new Promise<void>((resolve) => (release = () => (order.push("stop"), resolve()))),
    );
    const second = onChain("c9", async () => void order.push("start"));
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(["stop", "start"]);
  });

  it("runs the next call after a failure too", async () => {
    const failed = onChain("c8", () => Promise.reject(new Error("down")));
    const next = onChain("c8", async () => "ran");
    await expect(failed).rejects.toThrow("down");
    await expect(next).resolves.toBe("ran");
  });
});
