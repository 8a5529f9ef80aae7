// The unused-export check of the interface (`npm run lint` runs it): every
// export, file and dependency must be reached from an entry point. Tests are
// entry points, so what only a test uses counts as used. A type may stay
// exported when its own file uses it (it describes an exported shape); a
// value must be used elsewhere, or lose its `export`.
export default {
  entry: [
    // The page.
    "src/main.tsx",
    // Unit and component tests, and the Chromium specs.
    "src/**/*.test.{ts,tsx}",
    "e2e/**/*.spec.ts",
    // The local lint rules.
    "lint/*.js",
    // Read by the window walk (tests/window/texts.mjs) for the texts of every language.
    "src/app/allDictionaries.ts",
  ],
  project: ["src/**/*.{ts,tsx}", "e2e/**/*.ts", "lint/*.js", "*.{ts,js}"],
  ignoreExportsUsedInFile: { interface: true, type: true },
};
