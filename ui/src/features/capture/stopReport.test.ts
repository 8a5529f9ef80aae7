import { describe, expect, it } from "vitest";

import type { PatternsReport } from "../../api";
import { deferred } from "../../test/deferred";
import type { PatternsApi } from "./api";
import { createPatternsStore } from "./store";
import { report } from "./testRecords";

const capturing = (until: number | null): PatternsReport =>
  report([], {
    servers: [
      { connId: "c1", name: "prod", slowMs: 0, captureUntilMs: until, observed: 1, serverId: "c1", serverKnown: true },
    ],
  });

describe("stopping a capture", () => {
  it("says it is stopping until a report asked after the stop shows the capture ended", async () => {
    const reports: ReturnType<typeof deferred<PatternsReport>>[] = [];
    const stopped = deferred<void>();
    const api = {
      report: () => {
        const next = deferred<PatternsReport>();
        reports.push(next);
        return next.promise;
      },
      stopCapture: () => stopped.promise,
    } as unknown as PatternsApi;
    const store = createPatternsStore(api, "c1");
    // A poll's report is on its way when the user presses Stop.
    const poll = store.getState().refresh();
    const stop = store.getState().stopCapture();
    expect(store.getState().stopping).toBe(true);
    stopped.resolve();
    // The report asked before the stop answers that the capture still runs.
    reports[0]!.resolve(capturing(Date.now() + 60_000));
    await poll;
    expect(store.getState().stopping).toBe(true);
    // The stop asks a report of its own, which shows the capture over.
    await expect.poll(() => reports.length).toBe(2);
    expect(store.getState().stopping).toBe(true);
    reports[1]!.resolve(capturing(null));
    await stop;
    expect(store.getState().stopping).toBe(false);
    expect(store.getState().servers[0]?.captureUntilMs).toBeNull();
  });
});
