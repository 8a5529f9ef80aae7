/** The back-end calls of the aggregation view. */
import {
  type AggregateOptions,
  type DocsResult,
  type Invoke,
  invoke as bridgeInvoke,
  type JsonDocument,
  type StagePreview,
  type Target,
} from "../../api";

export interface AggregationApi {
  previewStages(ns: Target, stages: (string | null)[], sampleSize: number): Promise<StagePreview[]>;
  run(ns: Target, pipeline: string, options: AggregateOptions): Promise<DocsResult>;
  parseStages(pipeline: string): Promise<JsonDocument[]>;
}

function createAggregationApi(invoke: Invoke = bridgeInvoke): AggregationApi {
  const target = ({ connId, db, coll }: Target): Target => ({ connId, db, coll });
  return {
    previewStages: (ns, stages, sampleSize) => invoke("preview_stages", { ...target(ns), stages, sampleSize }),
    run: (ns, pipeline, options) => invoke("run_aggregation", { ...target(ns), pipeline, options }),
    parseStages: (pipeline) => invoke("parse_pipeline_stages", { pipeline }),
  };
}

export const aggregationApi: AggregationApi = createAggregationApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
