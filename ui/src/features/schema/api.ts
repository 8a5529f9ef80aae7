/** The back-end call of the schema view. */
import { type Invoke, invoke as bridgeInvoke, type SchemaSample, type Target } from "../../api";

export interface SchemaApi {
  analyze(ns: Target, filter: string, sampleSize: number): Promise<SchemaSample>;
}

function createSchemaApi(invoke: Invoke = bridgeInvoke): SchemaApi {
  return {
    analyze: ({ connId, db, coll }, filter, sampleSize) =>
      invoke(
        "analyze_schema",
        filter.trim() === "" ? { connId, db, coll, sampleSize } : { connId, db, coll, filter, sampleSize },
      ),
  };
}

export const schemaApi: SchemaApi = createSchemaApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
