/**
 * Set-up of every component test: DOM matchers, a clean page after each
 * test, the page-wide stores back at their start, a failure for any call
 * outside the declared command and event surface, and waits sized for a busy
 * machine.
 */
import "@testing-library/jest-dom/vitest";

import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, expect } from "vitest";

import { setBridge } from "../api";
import { takeSurfaceBreaches } from "../api/fakeBridge";
import { useVaultStore } from "../features/vault";
import { setLanguage } from "../i18n";
import { useAppStore } from "../state/app";

// findBy… and waitFor give a busy machine (every worker at once, two cores)
// more than their default second; a condition that never holds still fails.
configure({ asyncUtilTimeout: 5_000 });

const appStart = useAppStore.getState();
const vaultStart = useVaultStore.getState();

beforeEach(() => {
  setLanguage("en");
});

afterEach(() => {
  cleanup();
  useAppStore.setState(appStart, true);
  useVaultStore.getState().finish(false);
  useVaultStore.setState(vaultStart, true);
  setBridge(undefined);
  expect(takeSurfaceBreaches(), "calls outside the declared surface").toEqual([]);
});
