/**
 * Every message dictionary of the interface by name, for the checks that run
 * over all of them (same keys in every language, same placeholders). A new
 * feature's dictionary gets a line here.
 */
import { aggMessages } from "../features/aggregation/messages";
import { aiSettingsMessages } from "../features/ai-settings/messages";
import { analysisMessages } from "../features/analysis/messages";
import { captureMessages } from "../features/capture/messages";
import { clusterMessages } from "../features/cluster/messages";
import { connectMessages } from "../features/connect/messages";
import { copilotMessages } from "../features/copilot/messages";
import { databaseMessages } from "../features/database/messages";
import { docsMessages } from "../features/documents/messages";
import { indexMessages } from "../features/indexes/messages";
import { navigatorMessages } from "../features/navigator/messages";
import { perfMessages } from "../features/perf/messages";
import { schemaMessages } from "../features/schema/messages";
import { shellMessages } from "../features/shell/messages";
import { tabMessages } from "../features/tabs/messages";
import { toolsMessages } from "../features/tools/messages";
import { importExportMessages } from "../features/transfer/messages";
import { vaultMessages } from "../features/vault/messages";
import { challengeMessages, commonMessages, errorMessages } from "../i18n/dictionaries";
import type { Dictionary } from "../i18n/translator";
import { updateMessages } from "./messages";
import { screenMessages } from "./screenMessages";

export const allDictionaries = {
  errorMessages,
  challengeMessages,
  vaultMessages,
  commonMessages,
  connectMessages,
  navigatorMessages,
  databaseMessages,
  tabMessages,
  screenMessages,
  docsMessages,
  indexMessages,
  importExportMessages,
  aggMessages,
  schemaMessages,
  perfMessages,
  analysisMessages,
  copilotMessages,
  aiSettingsMessages,
  captureMessages,
  clusterMessages,
  toolsMessages,
  shellMessages,
  updateMessages,
} as const satisfies Record<string, Dictionary<string>>;
