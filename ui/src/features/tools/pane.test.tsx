import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { DumpResult } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { deferred } from "../../test/deferred";
import type { ToolsApi } from "./api";
import type { Preset } from "./model";
import { useJobPane } from "./pane";
import { createDumpStore, type DumpStore, type ToolsFrame } from "./store";

function fakes() {
  const answer = deferred<DumpResult>();
  const api: ToolsApi = {
    databaseNames: vi.fn(() => Promise.resolve([])),
    collections: vi.fn(() => Promise.resolve([])),
    dump: vi.fn(() => answer.promise),
    inspect: vi.fn(() => Promise.resolve([])),
    restore: vi.fn(() => Promise.reject(new Error("not here"))),
    cancelJob: vi.fn(() => Promise.resolve(true)),
  };
  const frame: ToolsFrame = {
    toast: vi.fn(),
    confirm: vi.fn(() => Promise.resolve(true)),
    openFile: vi.fn(() => Promise.resolve(null)),
    refresh: vi.fn(),
  };
  const made: DumpStore[] = [];
  const create = vi.fn(() => {
    const store = createDumpStore(api, frame, "c1", { jobId: "j1" });
    made.push(store);
    return store;
  });
  return { answer, frame, create, made };
}

const progress = { jobId: "j1", processed: 10, total: 100, failed: 0, waiting: null };

describe("useJobPane", () => {
  it("keeps one store, applies each new opening's preset once, and follows its job's progress", async () => {
    const fake = installFakeBridge();
    const { create } = fakes();
    const opened = (preset: Preset) => ({ preset });
    const { result, rerender } = renderHook(({ preset }) => useJobPane(create, preset), {
      initialProps: opened({ tool: "dump", db: "shop", coll: "orders", nonce: 1 }),
    });
    expect(result.current.form).toMatchObject({ db: "shop", coll: "orders", scope: "coll" });

    const cases: { preset: Preset; db: string; coll: string }[] = [
      // The same opening drawn again is no new preset.
      { preset: { tool: "dump", db: "crm", coll: "", nonce: 1 }, db: "shop", coll: "orders" },
      { preset: { tool: "dump", db: "crm", coll: "", nonce: 2 }, db: "crm", coll: "" },
      // An opening for another pane leaves this one as it is.
      { preset: { tool: "restore", db: "hr", nonce: 3 }, db: "crm", coll: "" },
      { preset: { db: "hr", coll: "staff", nonce: 4 }, db: "hr", coll: "staff" },
    ];
    for (const c of cases) {
      rerender(opened(c.preset));
      expect(result.current.form, JSON.stringify(c.preset)).toMatchObject({ db: c.db, coll: c.coll });
    }
    expect(create).toHaveBeenCalledTimes(1);

    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(1));
    act(() => fake.emit("job-progress", { ...progress, jobId: "another" }));
    expect(result.current.progress).toBeNull();
    act(() => fake.emit("job-progress", progress));
    expect(result.current.progress).toEqual(progress);
  });

  it("disposes of the store when the pane goes: a late answer changes nothing", async () => {
    const fake = installFakeBridge();
    const { answer, frame, create, made } = fakes();
    const { result, unmount } = renderHook(() =>
      useJobPane(create, { tool: "dump", db: "shop", coll: "orders", nonce: 1 }),
    );
    act(() => result.current.update({ outDir: "/dumps" }));
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = result.current.run();
    });
    await waitFor(() => expect(result.current.running).toBe(true));
    unmount();
    await waitFor(() => expect(fake.listenerCount("job-progress")).toBe(0));
    answer.resolve({ path: "/dumps", totalDocs: 3, collections: [] } as unknown as DumpResult);
    await run;
    expect(made[0]?.getState().result).toBeNull();
    expect(frame.toast).not.toHaveBeenCalled();
  });
});
