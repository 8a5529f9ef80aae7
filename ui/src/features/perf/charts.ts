/** The six charts of the performance view: their titles, series and value formats. */
import type { PerfSample } from "../../api";
import type { KeyOf } from "../../i18n/translator";
import { bytesIn } from "../../lib/format";
import type { perfMessages } from "./messages";

type PerfKey = KeyOf<typeof perfMessages>;

export interface Series {
  field: Exclude<keyof PerfSample, "t" | "unreported">;
  /** A message key, or the literal label when `literal` is set. */
  label: string;
  literal?: boolean;
  color: string;
}

export interface ChartSpec {
  id: string;
  title: PerfKey;
  series: Series[];
  /** Makes the format of the chart's values in a locale. */
  format: (locale: string) => (value: number) => string;
}

/**
 * A number with grouped digits and at most `digits` decimals. The chart makes
 * its format once: it formats its axis labels again on every redraw, once a
 * tick, and making a number format costs more than the drawing around it.
 */
const upTo = (digits: number) => (locale: string) => {
  const number = new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: digits });
  return (value: number) => number.format(value);
};
const one = upTo(1);
const lit = (field: Series["field"], color: string): Series => ({ field, label: field, literal: true, color });

export const CHARTS: ChartSpec[] = [
  {
    id: "ops",
    title: "perf.chart.ops",
    series: [
      lit("insert", "#00ed64"),
      lit("query", "#4cc3ff"),
      lit("update", "#ffc857"),
      lit("delete", "#ff6b6b"),
      lit("getmore", "#c792ea"),
      lit("command", "#ff9e64"),
    ],
    format: one,
  },
  {
    id: "latency",
    title: "perf.chart.latency",
    series: [
      { field: "readLatency", label: "perf.series.reads", color: "#4cc3ff" },
      { field: "writeLatency", label: "perf.series.writes", color: "#ffc857" },
      { field: "commandLatency", label: "perf.series.commands", color: "#c792ea" },
    ],
    format: upTo(2),
  },
  {
    id: "network",
    title: "perf.chart.network",
    series: [
      { field: "netIn", label: "perf.series.netIn", color: "#00ed64" },
      { field: "netOut", label: "perf.series.netOut", color: "#4cc3ff" },
    ],
    format: (locale) => {
      const bytes = bytesIn(locale);
      return (v) => `${bytes(v)}/s`;
    },
  },
  {
    id: "rw",
    title: "perf.chart.readersWriters",
    series: [
      { field: "activeReaders", label: "perf.series.activeReaders", color: "#4cc3ff" },
      { field: "activeWriters", label: "perf.series.activeWriters", color: "#ffc857" },
      { field: "queuedReaders", label: "perf.series.queuedReaders", color: "#82aaff" },
      { field: "queuedWriters", label: "perf.series.queuedWriters", color: "#ff6b6b" },
    ],
    format: one,
  },
  {
    id: "connections",
    title: "perf.chart.connections",
    series: [
      { field: "connections", label: "perf.series.open", color: "#00ed64" },
      { field: "activeConnections", label: "perf.series.active", color: "#ff9e64" },
    ],
    format: one,
  },
  {
    id: "memory",
    title: "perf.chart.memory",
    series: [
      { field: "resident", label: "perf.series.resident", color: "#00ed64" },
      { field: "virtual", label: "perf.series.virtual", color: "#7f8c99" },
      { field: "cache", label: "perf.series.cache", color: "#4cc3ff" },
      { field: "dirty", label: "perf.series.dirty", color: "#ff6b6b" },
    ],
    format: one,
  },
];

type Figure = Exclude<keyof PerfSample, "t" | "unreported">;

/** A figure of a sample, or null when the server did not report it (its 0 measures nothing). */
export function figure(sample: PerfSample, field: Figure): number | null {
  return sample.unreported?.includes(field) ? null : sample[field];
}

/** The sum of some figures of a sample: of those reported, null when none is. */
export function figureSum(sample: PerfSample, fields: readonly Figure[]): number | null {
  let sum: number | null = null;
  for (const field of fields) {
    const value = figure(sample, field);
    if (value !== null) sum = (sum ?? 0) + value;
  }
  return sum;
}

/**
 * The column set of a chart: the times, then one column per series; a figure
 * the server did not report is a gap, not a line at zero.
 */
export function columns(spec: ChartSpec, samples: readonly PerfSample[]): (number | null)[][] {
  return [samples.map((s) => s.t), ...spec.series.map((series) => samples.map((s) => figure(s, series.field)))];
}

/** The largest finite value of the series columns (all but the first), 0 when none is positive. */
function largest(data: readonly ArrayLike<number | null | undefined | unknown>[]): number {
  let max = 0;
  for (let i = 1; i < data.length; i++) {
    const column = data[i] ?? [];
    for (let j = 0; j < column.length; j++) {
      const v = column[j];
      if (typeof v === "number" && Number.isFinite(v) && v > max) max = v;
    }
  }
  return max;
}

/**
 * The labels of the vertical axis: none before the first sample, when the
 * range is only a placeholder; only the zero line while every value is zero
 * (the other ticks of the placeholder range measure nothing); and a label
 * that reads as its lower neighbour (a format's rounding) is left out.
 */
export function yLabels(
  data: readonly ArrayLike<unknown>[],
  ticks: readonly number[],
  fmt: (v: number) => string,
): string[] {
  const sampled = (data[0]?.length ?? 0) > 0;
  if (!sampled) return ticks.map(() => "");
  const flat = largest(data) === 0;
  let previous: string | null = null;
  return ticks.map((v) => {
    if (flat && v !== 0) return "";
    const text = fmt(v);
    if (text === previous) return "";
    previous = text;
    return text;
  });
}

/** Seconds of time the horizontal axis shows around a single sample. */
export const SINGLE_SAMPLE_SPAN = 60;

/**
 * The horizontal range, from the samples' times (oldest first): their own
 * span; a minute centred on a single sample; the last minute while there is
 * none. It is taken from the times themselves, not from the range the chart
 * proposes: for a single time that range runs a thousand days on (a day
 * counted in milliseconds on a scale of seconds), and its ticks all fall on
 * midnights.
 */
export function xRange(times: ArrayLike<number | null | undefined> | undefined): [number, number] {
  let min: number | null = null;
  let max: number | null = null;
  for (let i = 0; i < (times?.length ?? 0); i++) {
    const t = times?.[i];
    if (typeof t !== "number" || !Number.isFinite(t)) continue;
    if (min === null || t < min) min = t;
    if (max === null || t > max) max = t;
  }
  if (min === null || max === null) {
    const now = Date.now() / 1000;
    return [now - SINGLE_SAMPLE_SPAN, now];
  }
  if (max - min <= 0) return [min - SINGLE_SAMPLE_SPAN / 2, max + SINGLE_SAMPLE_SPAN / 2];
  return [min, max];
}

/**
 * The time labels of the horizontal axis in the interface's language:
 * hours, minutes and seconds of the local time.
 */
export function timeLabels(locale: string): (seconds: readonly number[]) => string[] {
  const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return (seconds) => seconds.map((s) => (Number.isFinite(s) ? time.format(new Date(s * 1000)) : ""));
}

/**
 * The steps between two time ticks, in seconds. The labels show whole
 * seconds, so no step is shorter than one: a finer one would label several
 * ticks with the same second.
 */
const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];

/**
 * The ticks of the horizontal axis between `min` and `max` (seconds): the
 * multiples of the shortest step that is at least `wanted` (the step the
 * chart found room for), so each tick falls on its own second.
 */
export function timeSplits(min: number, max: number, wanted: number): number[] {
  if (!Number.isFinite(min) || !Number.isFinite(max) || max < min) return [];
  const step = TIME_STEPS.find((s) => s >= wanted) ?? Math.ceil(wanted / 86400) * 86400;
  const ticks: number[] = [];
  for (let t = Math.ceil(min / step) * step; t <= max && ticks.length < 1000; t += step) ticks.push(t);
  return ticks;
}

/** Room between two time labels of the horizontal axis, in pixels. */
const TIME_LABEL_GAP = 16;

/**
 * The least distance between the horizontal axis's ticks: a time label's
 * width in the chart's font and a gap, so that no two labels run together
 * whatever the language writes ("16:44:05" or "04:44:05 PM") and however
 * narrow the chart is.
 */
export function timeTickSpace(labelWidth: number): number {
  return Math.max(60, Math.ceil(labelWidth) + TIME_LABEL_GAP);
}

/** The vertical range: 0 to 1.1 times the largest value, or 0 to 1. */
export function yRange(data: readonly ArrayLike<number | null | undefined>[]): [number, number] {
  const max = largest(data);
  return max > 0 ? [0, max * 1.1] : [0, 1];
}
