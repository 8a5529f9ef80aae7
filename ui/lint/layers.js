// A local lint rule: the interface's layers point down. The shared folders
// under src/ (api, state, i18n, lib, hooks, components) are what the
// features and the frame are built on; they never import a feature
// (src/features/) or the frame (src/app/), so a change above them cannot
// break them and no import loop runs through them.
import path from "node:path";

import { relativeImports } from "./relative-imports.js";

const SRC = `${path.sep}src${path.sep}`;
const BASE = new Set(["api", "state", "i18n", "lib", "hooks", "components"]);
const ABOVE = new Set(["features", "app"]);

/** The top folder under src/ of a file path, or null outside src/. */
export function layerOf(file) {
  const at = file.lastIndexOf(SRC);
  if (at < 0) return null;
  const rest = file.slice(at + SRC.length).split(path.sep);
  return rest.length > 1 ? rest[0] : null;
}

const baseLayer = {
  meta: {
    type: "problem",
    docs: {
      description: "The shared folders (api, state, i18n, lib, hooks, components) import no feature and not the frame",
    },
    schema: [],
    messages: {
      upward:
        '"{{source}}" is in src/{{layer}}/, above src/{{own}}/: move what both need down to a shared folder, or pass it in.',
    },
  },
  create(context) {
    const file = context.physicalFilename ?? context.filename;
    const own = layerOf(file);
    if (!BASE.has(own)) return {};
    return relativeImports(file, (source, target) => {
      const layer = layerOf(target);
      if (!ABOVE.has(layer)) return;
      context.report({ node: source, messageId: "upward", data: { source: source.value, layer, own } });
    });
  },
};

export const layerRules = { rules: { "base-layer": baseLayer } };
