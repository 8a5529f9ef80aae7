// Lint rules of the interface: the rules of hooks, one import order, the
// layering rules that only stores import zustand and that a feature is
// reached only through its entry point, and words from dictionaries.
// Types are checked by tsc and layout by prettier; this file checks what
// neither does.
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
import simpleImportSort from "eslint-plugin-simple-import-sort";
import globals from "globals";

import { featureRules } from "./lint/feature-entry.js";
import { local } from "./lint/jsx-text.js";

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
    // The stores: the frame's under state/, and each feature's store.ts.
    files: ["src/state/*.ts", "src/features/*/store.ts"],
    rules: { "no-restricted-imports": "off" },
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
