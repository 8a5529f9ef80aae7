/** Monitor records for the performance view's tests. */
import type { PerfTick } from "../../api";

/** A tick of connection "c1" that carries nothing but `extra`. */
export const tick = (extra: Partial<PerfTick> = {}): PerfTick => ({
  connId: "c1",
  header: null,
  sample: null,
  hot: null,
  ops: [],
  slow: [],
  error: null,
  ...extra,
});
