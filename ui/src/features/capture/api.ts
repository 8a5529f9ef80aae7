/** The back-end calls of the query pattern view. */
import {
  type CaptureInfo,
  type IndexTarget,
  type IndexTargetResult,
  type Invoke,
  invoke as bridgeInvoke,
  type LeftCapture,
  type PatternsReport,
} from "../../api";
import { copyText } from "../../lib/desktopShell";

export interface PatternsApi {
  report(): Promise<PatternsReport>;
  startCapture(connId: string, seconds: number, sampleRate: number): Promise<CaptureInfo>;
  stopCapture(connId: string): Promise<void>;
  clear(): Promise<void>;
  createIndexes(targets: IndexTarget[], coll: string, keys: string, name: string): Promise<IndexTargetResult[]>;
  copy(text: string): Promise<void>;
  /** Captures cut short whose settings may still be on their servers. */
  leftCaptures(): Promise<LeftCapture[]>;
  /** Puts a left capture's settings back on the server of `connId`. */
  putBackLeft(id: string, connId: string): Promise<void>;
  dismissLeft(id: string): Promise<void>;
}

function createPatternsApi(invoke: Invoke = bridgeInvoke): PatternsApi {
  return {
    report: () => invoke("query_patterns"),
    startCapture: (connId, seconds, sampleRate) => invoke("pattern_capture_start", { connId, seconds, sampleRate }),
    stopCapture: async (connId) => {
      await invoke("pattern_capture_stop", { connId });
    },
    clear: async () => {
      await invoke("query_patterns_clear");
    },
    createIndexes: (targets, coll, keys, name) => invoke("create_index_many", { targets, coll, keys, name }),
    copy: copyText,
    leftCaptures: () => invoke("capture_left_list"),
    putBackLeft: async (id, connId) => {
      await invoke("capture_left_put_back", { id, connId });
    },
    dismissLeft: async (id) => {
      await invoke("capture_left_dismiss", { id });
    },
  };
}

export const patternsApi = createPatternsApi();
