/**
 * What the performance view holds between renders: the sample window, the
 * shown header, hot list, operations and slow operations, and how a
 * snapshot or a tick changes them. Pure, so the bounds are testable.
 */
import type { CurrentOp, HotCollection, PerfHeader, PerfSample, PerfSnapshot, PerfTick, SlowOp } from "../../api";
import { failureText } from "../../i18n";

/** Samples kept for the charts: 5 minutes at 1 s, 25 at 5 s. */
export const SAMPLE_WINDOW = 300;
/** Slow operations kept, newest first. */
export const SLOW_WINDOW = 200;

export interface Shown {
  header: PerfHeader | null;
  last: PerfSample | null;
  hot: HotCollection[];
  ops: CurrentOp[];
  slow: SlowOp[];
  error: string | null;
  /** The last tick failed: the figures shown are the last known ones, no longer current. */
  stale: boolean;
  /** Ticks in a row without a busiest-collections reading (the first tick never has one). */
  hotMissing: number;
}

export interface Merged {
  samples: PerfSample[];
  shown: Shown;
}

export const EMPTY: Merged = {
  samples: [],
  shown: { header: null, last: null, hot: [], ops: [], slow: [], error: null, stale: false, hotMissing: 0 },
};

/** Applies the answer of a start; an empty snapshot changes nothing. */
export function mergeSnapshot(state: Merged, snap: PerfSnapshot): Merged {
  if (snap.history.length === 0 && snap.slow.length === 0) return state;
  const samples = snap.history.slice(-SAMPLE_WINDOW);
  return {
    samples,
    shown: {
      ...state.shown,
      header: snap.header ?? state.shown.header,
      last: snap.history.at(-1) ?? state.shown.last,
      slow: [...snap.slow].reverse().slice(0, SLOW_WINDOW),
    },
  };
}

/** Every figure of a sample, as a gap sample lists them unreported. */
const FIGURES: string[] = [
  "insert",
  "query",
  "update",
  "delete",
  "getmore",
  "command",
  "connections",
  "activeConnections",
  "netIn",
  "netOut",
  "resident",
  "virtual",
  "cache",
  "dirty",
  "queuedReaders",
  "queuedWriters",
  "activeReaders",
  "activeWriters",
  "readLatency",
  "writeLatency",
  "commandLatency",
];

/** A point at `t` where the charts break their lines: the server did not answer. */
function gapSample(t: number): PerfSample {
  const sample: Record<string, unknown> = { t, unreported: FIGURES };
  for (const field of FIGURES) sample[field] = 0;
  return sample as unknown as PerfSample;
}

/**
 * Applies one tick of the view's own connection. A tick that read nothing of
 * the server's status marks the figures stale at once and breaks the charts'
 * lines once per outage.
 */
export function mergeTick(state: Merged, tick: PerfTick, now: number = Date.now() / 1000): Merged {
  let samples = state.samples;
  const prev = state.shown;
  const failed = tick.error !== null && tick.sample === null && tick.header === null;
  if (tick.sample) {
    samples = [...samples, tick.sample];
  } else if (failed && !prev.stale && samples.length > 0) {
    samples = [...samples, gapSample(Math.max(now, (samples.at(-1)?.t ?? 0) + 1e-3))];
  }
  if (samples.length > SAMPLE_WINDOW) samples = samples.slice(samples.length - SAMPLE_WINDOW);
  return {
    samples,
    shown: {
      header: tick.header ?? prev.header,
      last: tick.sample ?? prev.last,
      hot: tick.hot ?? prev.hot,
      ops: tick.ops,
      slow: tick.slow.length > 0 ? [...tick.slow].reverse().concat(prev.slow).slice(0, SLOW_WINDOW) : prev.slow,
      error: tick.error ? failureText(tick.error) : null,
      stale: failed ? true : tick.sample !== null || tick.header !== null ? false : prev.stale,
      hotMissing: tick.hot === null ? prev.hotMissing + 1 : 0,
    },
  };
}

/**
 * The note under an empty busiest-collections list: the server's top command
 * answered nothing busy, or it has not answered in two ticks in a row (which
 * a router never does).
 */
export function hotNote(shown: Shown): "perf.hot.empty" | "perf.hot.unavailable" {
  if (shown.hotMissing < 2 || shown.header?.process === "mongos") return "perf.hot.empty";
  return "perf.hot.unavailable";
}

/** The slow operations whose namespace, operation, plan, application or client holds the filter text. */
export function filterSlow(slow: SlowOp[], filter: string): SlowOp[] {
  if (filter.trim() === "") return slow;
  const needle = filter.toLowerCase();
  return slow.filter((op) =>
    `${op.ns} ${op.op} ${op.planSummary} ${op.appName} ${op.client}`.toLowerCase().includes(needle),
  );
}

/** The slowms field keeps digits only. */
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

/** The threshold to send, or null when the field does not read as one. */
export function slowMsValue(text: string): number | null {
  const value = text === "" ? 0 : Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

/** A serial chain per connection: a start or stop begins after the previous one settled. */
const chains = new Map<string, Promise<unknown>>();
export function onChain<T>(connId: string, work: () => Promise<T>): Promise<T> {
  const previous = chains.get(connId) ?? Promise.resolve();
  const next = previous.then(work, work);
  const settled = next.catch(() => undefined);
  chains.set(connId, settled);
  void settled.then(() => {
    if (chains.get(connId) === settled) chains.delete(connId);
  });
  return next;
}

/** The copilot's summary of the view. */
export function summary(shown: Shown, slowMs: string, paused: boolean): Record<string, unknown> {
  const h = shown.header;
  return {
    ...(h ? { server: { host: h.host, version: h.version, uptimeSecs: h.uptimeSecs, setName: h.setName } } : {}),
    ...(shown.last ? { latestSample: shown.last } : {}),
    hotCollections: shown.hot,
    currentOps: shown.ops.slice(0, 10).map((o) => ({
      op: o.op,
      ns: o.ns,
      secsRunning: o.secsRunning,
      planSummary: o.planSummary,
      app: o.appName,
    })),
    slowOperations: shown.slow.slice(0, 15).map((o) => ({
      t: o.t,
      op: o.op,
      ns: o.ns,
      durationMs: o.durationMs,
      plan: o.planSummary,
      docsExamined: o.docsExamined,
      nreturned: o.nreturned,
    })),
    ...(slowMs !== "" ? { slowMs } : {}),
    ...(paused ? { paused: true } : {}),
    ...(shown.error ? { error: shown.error } : {}),
  };
}
