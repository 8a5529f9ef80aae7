// A local lint rule: a feature is a closed folder. Code outside
// src/features/<name>/ reaches it only through its entry point, index.ts,
// which says what the feature offers the rest of the interface, through the
// notices it shows above every view, notices.ts, kept apart so that the
// frame's first code does not take the feature's views, or through its
// texts, messages.ts, which import nothing of the feature and so never tie
// two features into a loop. Tests and their fixtures may also take
// another feature's test records (testRecords.ts).
import path from "node:path";

import { relativeImports } from "./relative-imports.js";

const FEATURES = `${path.sep}src${path.sep}features${path.sep}`;
const OPEN_MODULES = new Set(["index", "notices", "messages"]);
const TEST_FILE = /(\.test\.[jt]sx?|testRecords\.ts)$/;

/** The feature folder and the module inside it of a file path, or null outside the features. */
export function featurePlace(file) {
  const at = file.lastIndexOf(FEATURES);
  if (at < 0) return null;
  const [feature, ...rest] = file.slice(at + FEATURES.length).split(path.sep);
  return { feature, module: rest.join("/").replace(/\.[jt]sx?$/, "") };
}

const featureEntry = {
  meta: {
    type: "problem",
    docs: { description: "Another feature is imported through its entry point (index.ts) or its texts (messages.ts)" },
    schema: [],
    messages: {
      inner:
        '"{{source}}" reaches inside the feature "{{feature}}": import it from the feature\'s folder (its index.ts), and export what is needed there.',
    },
  },
  create(context) {
    const file = context.physicalFilename ?? context.filename;
    const own = featurePlace(file);
    return relativeImports(file, (source, resolved) => {
      const target = featurePlace(resolved);
      if (target === null || target.feature === own?.feature || target.module === "") return;
      if (OPEN_MODULES.has(target.module)) return;
      if (target.module === "testRecords" && TEST_FILE.test(file)) return;
      context.report({ node: source, messageId: "inner", data: { source: source.value, feature: target.feature } });
    });
  },
};

export const featureRules = { rules: { "feature-entry": featureEntry } };
