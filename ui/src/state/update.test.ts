import { afterEach, describe, expect, it, vi } from "vitest";

import type { UpdateStatus } from "../api";
import { createUpdateStore, noticeVersion } from "./update";

describe("update notice", () => {
  it.each([
    ["no answer yet", null, null, null],
    ["up to date", { current: "0.2.2", latest: "0.2.2", available: false }, null, null],
    ["newer version", { current: "0.2.2", latest: "0.3.0", available: true }, null, "0.3.0"],
    ["dismissed version", { current: "0.2.2", latest: "0.3.0", available: true }, "0.3.0", null],
    ["a later version after a dismissal", { current: "0.2.2", latest: "0.3.1", available: true }, "0.3.0", "0.3.1"],
  ])("%s", (_name, status, skipped, shown) => {
    expect(noticeVersion({ status, skipped })).toBe(shown);
  });
});

describe("update check", () => {
  afterEach(() => vi.unstubAllGlobals());

  const newer: UpdateStatus = { current: "0.2.2", latest: "0.3.0", available: true };
  const feedDown = { code: "update.check", params: {}, detail: "connection refused" };

  it("keeps the answer and never runs two checks at once", async () => {
    let answer: (status: UpdateStatus) => void = () => undefined;
    const fetchStatus = vi.fn(() => new Promise<UpdateStatus>((resolve) => (answer = resolve)));
    const store = createUpdateStore(fetchStatus);
    const first = store.getState().check("automatic");
    expect(store.getState().checking).toBe(true);
    await store.getState().check("manual");
    expect(fetchStatus).toHaveBeenCalledTimes(1);
    answer(newer);
    await first;
    expect(store.getState()).toMatchObject({ status: newer, checking: false, error: null });
  });

  it("reports a failure only for a manual check, which also clears the last one", async () => {
    const store = createUpdateStore(() => Promise.reject(feedDown));
    await store.getState().check("automatic");
    expect(store.getState()).toMatchObject({ checking: false, error: null });
    await store.getState().check("manual");
    expect(store.getState().error).toBe("Could not check for a new version: connection refused");

    const recovered = createUpdateStore(() => Promise.resolve(newer));
    recovered.setState({ error: "old failure" });
    await recovered.getState().check("automatic");
    expect(recovered.getState().error).toBe("old failure");
    await recovered.getState().check("manual");
    expect(recovered.getState().error).toBeNull();
  });

  it("remembers a dismissed version as plain text", () => {
    const stored = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
    });
    const store = createUpdateStore(() => Promise.resolve(newer));
    store.getState().skip("0.3.0");
    expect(stored.get("update.skippedVersion")).toBe("0.3.0");
    expect(createUpdateStore().getState().skipped).toBe("0.3.0");
  });
});
