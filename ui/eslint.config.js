// Lint rules of the interface: the rules of hooks, one import order, the
// layering rules that only stores import zustand, that a feature is reached
// only through its entry point and that the shared folders import no feature
// and not the frame, and words from dictionaries.
// Types are checked by tsc and layout by prettier; this file checks what
// neither does.
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
import simpleImportSort from "eslint-plugin-simple-import-sort";
import globals from "globals";

import { featureRules } from "./lint/feature-entry.js";
import { local } from "./lint/jsx-text.js";
import { layerRules } from "./lint/layers.js";

const typescript = {
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: {
      babelrc: false,
      configFile: false,
      // Parsing is all the linter needs of Babel: TypeScript with JSX.
      parserOpts: { plugins: ["jsx", "typescript"] },
    },
  },
  globals: { ...globals.browser, ...globals.node },
};

export default [
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: typescript,
    plugins: { "react-hooks": reactHooks, "simple-import-sort": simpleImportSort, "feature": featureRules },
    rules: {
      // Another feature only through its entry point or its texts (see lint/feature-entry.js).
      "feature/feature-entry": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "simple-import-sort/imports": "error",
      "simple-import-sort/exports": "error",
      "no-restricted-imports": [
        "error",
        {
          paths: [
            { name: "zustand", message: "Only stores import zustand: read a store through the hooks it exports." },
          ],
          patterns: [{ group: ["zustand/*"], message: "Only stores import zustand." }],
        },
      ],
      "eqeqeq": ["error", "always", { null: "ignore" }],
      "no-debugger": "error",
    },
  },
  {
    // The stores: the frame's under state/, and each feature's store.ts (and a second one's <name>Store.ts).
    files: ["src/state/*.ts", "src/features/*/store.ts", "src/features/*/*Store.ts"],
    rules: { "no-restricted-imports": "off" },
  },
  {
    // The shared folders point down: no feature, not the frame (see lint/layers.js).
    files: ["src/{api,state,i18n,lib,hooks,components}/**/*.{ts,tsx}"],
    ignores: [
      // A test may render the views that use what it tests.
      "src/**/*.test.{ts,tsx}",
    ],
    plugins: { layer: layerRules },
    rules: { "layer/base-layer": "error" },
  },
  {
    // Words a view shows come from its dictionary (see lint/jsx-text.js).
    files: ["src/**/*.tsx"],
    // Tests draw fixtures of their own.
    ignores: ["src/**/*.test.tsx"],
    plugins: { local },
    rules: { "local/jsx-text": "error" },
  },
];
