/** The back-end calls of the slow-operation analysis dialog, and where it hands a case to the copilot. */
import { type Analysis, type Invoke, invoke as bridgeInvoke, type SlowOp } from "../../api";
import { copyText } from "../../lib/desktopShell";
import { useCopilotStore } from "../copilot";
import { analysedCommand } from "./model";

export interface AnalysisApi {
  /** Explains the operation's command (it is not run again) with the figures the server logged. */
  analyze(connId: string, op: SlowOp): Promise<Analysis>;
  /** Answers the created index's name. */
  createIndex(connId: string, db: string, coll: string, keys: string, name: string): Promise<string>;
  copy(text: string): Promise<void>;
  /** Opens the copilot panel with the prompt as the first message of a new chat. */
  askCopilot(prompt: string): void;
}

function createAnalysisApi(invoke: Invoke = bridgeInvoke): AnalysisApi {
  return {
    analyze: (connId, op) =>
      invoke("analyze_slow_op", {
        connId,
        ns: op.ns,
        command: analysedCommand(op),
        stats: {
          docsExamined: op.docsExamined,
          keysExamined: op.keysExamined,
          nreturned: op.nreturned,
          planSummary: op.planSummary,
          hasSortStage: op.hasSortStage,
          ...(typeof op.t === "string" ? { t: op.t } : {}),
        },
      }),
    createIndex: (connId, db, coll, keys, name) =>
      invoke("create_index", { connId, db, coll, keys, options: JSON.stringify({ name }) }),
    copy: copyText,
    askCopilot: (prompt) => useCopilotStore.getState().askCopilot(prompt),
  };
}

export const analysisApi = createAnalysisApi();
