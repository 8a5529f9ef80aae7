/**
 * Every message dictionary of the interface, each with its Portuguese,
 * English, Spanish and Chinese tables. The tables are constant modules under
 * messages/<language>/; English gives the key type, so a key missing from a
 * translation, or a key a view asks for that no table has, fails to compile.
 */
import type { Dictionary, Messages } from "./translator";

import enAgg from "./messages/en/agg";
import enAnalysis from "./messages/en/analysis";
import enCapture from "./messages/en/capture";
import enChallenges from "./messages/en/challenges";
import enCluster from "./messages/en/cluster";
import enCommon from "./messages/en/common";
import enConnect from "./messages/en/connect";
import enCopilot from "./messages/en/copilot";
import enDocs from "./messages/en/docs";
import enErrors from "./messages/en/errors";
import enImportExport from "./messages/en/importExport";
import enIndexes from "./messages/en/indexes";
import enPerf from "./messages/en/perf";
import enSchema from "./messages/en/schema";
import enShell from "./messages/en/shell";
import enTools from "./messages/en/tools";
import enUpdate from "./messages/en/update";
import enVault from "./messages/en/vault";
import esAgg from "./messages/es/agg";
import esAnalysis from "./messages/es/analysis";
import esCapture from "./messages/es/capture";
import esChallenges from "./messages/es/challenges";
import esCluster from "./messages/es/cluster";
import esCommon from "./messages/es/common";
import esConnect from "./messages/es/connect";
import esCopilot from "./messages/es/copilot";
import esDocs from "./messages/es/docs";
import esErrors from "./messages/es/errors";
import esImportExport from "./messages/es/importExport";
import esIndexes from "./messages/es/indexes";
import esPerf from "./messages/es/perf";
import esSchema from "./messages/es/schema";
import esShell from "./messages/es/shell";
import esTools from "./messages/es/tools";
import esUpdate from "./messages/es/update";
import esVault from "./messages/es/vault";
import ptAgg from "./messages/pt/agg";
import ptAnalysis from "./messages/pt/analysis";
import ptCapture from "./messages/pt/capture";
import ptChallenges from "./messages/pt/challenges";
import ptCluster from "./messages/pt/cluster";
import ptCommon from "./messages/pt/common";
import ptConnect from "./messages/pt/connect";
import ptCopilot from "./messages/pt/copilot";
import ptDocs from "./messages/pt/docs";
import ptErrors from "./messages/pt/errors";
import ptImportExport from "./messages/pt/importExport";
import ptIndexes from "./messages/pt/indexes";
import ptPerf from "./messages/pt/perf";
import ptSchema from "./messages/pt/schema";
import ptShell from "./messages/pt/shell";
import ptTools from "./messages/pt/tools";
import ptUpdate from "./messages/pt/update";
import ptVault from "./messages/pt/vault";
import zhAgg from "./messages/zh/agg";
import zhAnalysis from "./messages/zh/analysis";
import zhCapture from "./messages/zh/capture";
import zhChallenges from "./messages/zh/challenges";
import zhCluster from "./messages/zh/cluster";
import zhCommon from "./messages/zh/common";
import zhConnect from "./messages/zh/connect";
import zhCopilot from "./messages/zh/copilot";
import zhDocs from "./messages/zh/docs";
import zhErrors from "./messages/zh/errors";
import zhImportExport from "./messages/zh/importExport";
import zhIndexes from "./messages/zh/indexes";
import zhPerf from "./messages/zh/perf";
import zhSchema from "./messages/zh/schema";
import zhShell from "./messages/zh/shell";
import zhTools from "./messages/zh/tools";
import zhUpdate from "./messages/zh/update";
import zhVault from "./messages/zh/vault";

function dictionary<K extends string>(
  pt: Messages<K>,
  en: Messages<K>,
  es: Messages<K>,
  zh: Messages<K>,
): Dictionary<K> {
  return Object.freeze({ pt: Object.freeze(pt), en: Object.freeze(en), es: Object.freeze(es), zh: Object.freeze(zh) });
}

export const errorMessages = dictionary(ptErrors, enErrors, esErrors, zhErrors);
export const challengeMessages = dictionary(ptChallenges, enChallenges, esChallenges, zhChallenges);
export const vaultMessages = dictionary(ptVault, enVault, esVault, zhVault);
export const commonMessages = dictionary(ptCommon, enCommon, esCommon, zhCommon);
export const connectMessages = dictionary(ptConnect, enConnect, esConnect, zhConnect);
export const docsMessages = dictionary(ptDocs, enDocs, esDocs, zhDocs);
export const indexMessages = dictionary(ptIndexes, enIndexes, esIndexes, zhIndexes);
export const importExportMessages = dictionary(ptImportExport, enImportExport, esImportExport, zhImportExport);
export const aggMessages = dictionary(ptAgg, enAgg, esAgg, zhAgg);
export const schemaMessages = dictionary(ptSchema, enSchema, esSchema, zhSchema);
export const perfMessages = dictionary(ptPerf, enPerf, esPerf, zhPerf);
export const analysisMessages = dictionary(ptAnalysis, enAnalysis, esAnalysis, zhAnalysis);
export const copilotMessages = dictionary(ptCopilot, enCopilot, esCopilot, zhCopilot);
export const captureMessages = dictionary(ptCapture, enCapture, esCapture, zhCapture);
export const clusterMessages = dictionary(ptCluster, enCluster, esCluster, zhCluster);
export const toolsMessages = dictionary(ptTools, enTools, esTools, zhTools);
export const shellMessages = dictionary(ptShell, enShell, esShell, zhShell);
export const updateMessages = dictionary(ptUpdate, enUpdate, esUpdate, zhUpdate);

/** Every dictionary by name, for checks that run over all of them. */
export const allDictionaries = {
  errorMessages,
  challengeMessages,
  vaultMessages,
  commonMessages,
  connectMessages,
  docsMessages,
  indexMessages,
  importExportMessages,
  aggMessages,
  schemaMessages,
  perfMessages,
  analysisMessages,
  copilotMessages,
  captureMessages,
  clusterMessages,
  toolsMessages,
  shellMessages,
  updateMessages,
} as const satisfies Record<string, Dictionary<string>>;
