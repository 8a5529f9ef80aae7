import path from "node:path";

import { featureRules } from "./feature-entry.js";
import { tester } from "./rule-tester.js";

const src = path.resolve("/repo/ui/src");
const at = (file) => path.join(src, file);
const inner = (source, feature) => [{ messageId: "inner", data: { source, feature } }];

tester.run("feature-entry", featureRules.rules["feature-entry"], {
  valid: [
    // Another feature's entry point and texts, from a feature and from the frame.
    { code: 'import { DocumentsView } from "../documents";', filename: at("features/database/CollectionTab.tsx") },
    {
      code: 'import { DocumentsView } from "../documents/index";',
      filename: at("features/database/CollectionTab.tsx"),
    },
    {
      code: 'import { docsMessages } from "../documents/messages";',
      filename: at("features/editor/DocumentEditor.tsx"),
    },
    { code: 'import { Workspace } from "../features/workspace";', filename: at("app/App.tsx") },
    // The notices a feature shows above every view, for the frame.
    {
      code: 'import { FenceWaitNotice } from "../features/transfer/notices";',
      filename: at("app/App.tsx"),
    },
    // Inside one feature, and the shared folders, anything goes.
    { code: 'import { documentsApi } from "./api";', filename: at("features/documents/store.ts") },
    {
      code: 'import { QueryEditor } from "../../components/editor/QueryEditor";',
      filename: at("features/indexes/IndexView.tsx"),
    },
    { code: 'import { Value } from "../../lib/values";', filename: at("features/schema/schema.ts") },
    { code: 'import React from "react";', filename: at("features/schema/schema.ts") },
    // Test records are fixtures for tests.
    { code: 'import { STATS } from "../analysis/testRecords";', filename: at("features/perf/PerfView.test.tsx") },
    { code: 'import { STATS } from "../analysis/testRecords";', filename: at("features/capture/testRecords.ts") },
  ],
  invalid: [
    {
      code: 'import { documentsApi } from "../documents/api";',
      filename: at("features/editor/DocumentEditor.tsx"),
      errors: inner("../documents/api", "documents"),
    },
    {
      code: 'import { CopilotPanel } from "../features/copilot/CopilotPanel";',
      filename: at("app/App.tsx"),
      errors: inner("../features/copilot/CopilotPanel", "copilot"),
    },
    {
      code: 'export { Card } from "../perf/PerfView";',
      filename: at("features/cluster/index.ts"),
      errors: inner("../perf/PerfView", "perf"),
    },
    {
      code: 'const m = import("../shell/xterm");',
      filename: at("features/tools/ToolsView.tsx"),
      errors: inner("../shell/xterm", "shell"),
    },
    {
      code: 'import { STATS } from "../analysis/testRecords";',
      filename: at("features/perf/PerfView.tsx"),
      errors: inner("../analysis/testRecords", "analysis"),
    },
  ],
});
