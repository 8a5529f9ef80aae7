import path from "node:path";

import { layerRules } from "./layers.js";
import { tester } from "./rule-tester.js";

const src = path.resolve("/repo/ui/src");
const at = (file) => path.join(src, file);
const upward = (source, layer, own) => [{ messageId: "upward", data: { source, layer, own } }];

tester.run("base-layer", layerRules.rules["base-layer"], {
  valid: [
    // Down and sideways among the shared folders.
    { code: 'import { commonMessages } from "../i18n";', filename: at("lib/values.ts") },
    { code: 'import { useBackendEvent } from "./useBackendEvent";', filename: at("hooks/useJobProgress.ts") },
    { code: 'import type { JobProgress } from "../api";', filename: at("components/JobProgressBar.tsx") },
    { code: 'import { fieldNames } from "./fieldNames";', filename: at("components/editor/completion.ts") },
    { code: 'import { create } from "zustand";', filename: at("state/app.ts") },
    // Features and the frame build on everything.
    { code: 'import { DocumentsView } from "../features/documents";', filename: at("app/App.tsx") },
    { code: 'import { usePublish } from "../../app/ScreenTracker";', filename: at("features/schema/SchemaView.tsx") },
    // A folder that only starts like a layer's name.
    { code: 'import { x } from "../features-old/x";', filename: at("lib/a.ts") },
  ],
  invalid: [
    {
      code: 'import { docsMessages } from "../features/documents/messages";',
      filename: at("lib/values.ts"),
      errors: upward("../features/documents/messages", "features", "lib"),
    },
    {
      code: 'import { usePublish } from "../../app/ScreenTracker";',
      filename: at("components/editor/QueryEditor.tsx"),
      errors: upward("../../app/ScreenTracker", "app", "components"),
    },
    {
      code: 'export { JobProgressBar } from "../features/transfer";',
      filename: at("hooks/index.ts"),
      errors: upward("../features/transfer", "features", "hooks"),
    },
    {
      code: 'const m = import("../app/messages");',
      filename: at("i18n/lazy.ts"),
      errors: upward("../app/messages", "app", "i18n"),
    },
    {
      code: 'import { useVaultStore } from "../features/vault";',
      filename: at("state/app.ts"),
      errors: upward("../features/vault", "features", "state"),
    },
    {
      code: 'import type { Tab } from "../../features/tabs";',
      filename: at("api/types/tabs.ts"),
      errors: upward("../../features/tabs", "features", "api"),
    },
  ],
});
