/** The back-end calls of the performance view. */
import { type Invoke, invoke as bridgeInvoke, type Json, listen, type PerfSnapshot, type PerfTick } from "../../api";

export interface PerfApi {
  start(connId: string, intervalMs: number, includeIdle: boolean): Promise<PerfSnapshot>;
  stop(connId: string): Promise<void>;
  killOp(connId: string, opid: Json): Promise<void>;
  /** Returns the previous threshold. */
  setSlowMs(connId: string, slowMs: number): Promise<number | null>;
  /** Listens to the monitors' ticks; resolves once listening, to the function that stops. */
  onTick(handler: (tick: PerfTick) => void): Promise<() => Promise<void>>;
}

function createPerfApi(invoke: Invoke = bridgeInvoke): PerfApi {
  return {
    start: (connId, intervalMs, includeIdle) => invoke("perf_start", { connId, intervalMs, includeIdle }),
    stop: async (connId) => {
      await invoke("perf_stop", { connId });
    },
    killOp: async (connId, opid) => {
      await invoke("kill_op", { connId, opid });
    },
    setSlowMs: (connId, slowMs) => invoke("set_slow_ms", { connId, slowMs }),
    onTick: (handler) => listen("perf-tick", (message) => handler(message.payload)),
  };
}

export const perfApi = createPerfApi();
