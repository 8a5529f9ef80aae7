import { afterEach, describe, expect, it, vi } from "vitest";

import type { ReplStatus, ServerOverview } from "../../api";
import { deferred } from "../../test/deferred";
import type { ClusterApi } from "./api";
import { createClusterStore } from "./store";

const overview = (host: string) => ({ server: { host } }) as unknown as ServerOverview;
const repl = (elapsedMs: number) => ({ elapsedMs }) as unknown as ReplStatus;

function standIn(overrides: Partial<ClusterApi> = {}) {
  const api: ClusterApi = {
    overview: vi.fn(async () => overview("a:27017")),
    replStatus: vi.fn(async () => repl(1)),
    ...overrides,
  };
  return { api, store: createClusterStore(api, "c1") };
}

describe("cluster store", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps only what the latest load answers, and its failure until a load succeeds", async () => {
    const first = deferred<ServerOverview>();
    const overviewCall = vi
      .fn<ClusterApi["overview"]>()
      .mockReturnValueOnce(first.promise)
      .mockRejectedValueOnce(new Error("refused"))
      .mockResolvedValueOnce(overview("b:27017"));
    const { api, store } = standIn({ overview: overviewCall });
    const stale = store.getState().load();
    expect(store.getState().loading).toBe(true);
    await store.getState().load();
    first.resolve(overview("old:1"));
    await stale;
    expect(store.getState()).toMatchObject({ overview: null, overviewFailure: { failure: new Error("refused") } });
    expect(store.getState().loading).toBe(false);

    await store.getState().load();
    expect(store.getState()).toMatchObject({ overview: overview("b:27017"), overviewFailure: null, loading: false });
    expect(api.overview).toHaveBeenCalledWith("c1");
  });

  it("polls now and again after each answer at the chosen interval, and a stopped poll sets nothing", async () => {
    vi.useFakeTimers();
    const held = deferred<ReplStatus>();
    const replStatus = vi
      .fn<ClusterApi["replStatus"]>()
      .mockRejectedValueOnce(new Error("down"))
      .mockResolvedValueOnce(repl(2))
      .mockReturnValueOnce(held.promise);
    const { store } = standIn({ replStatus });
    store.getState().setInterval("5000");
    const stop = store.getState().startPolling();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().replFailure).toEqual({ failure: new Error("down") });
    await vi.advanceTimersByTimeAsync(4999);
    expect(replStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState()).toMatchObject({ repl: repl(2), replFailure: null });
    await vi.advanceTimersByTimeAsync(5000);
    expect(replStatus).toHaveBeenCalledTimes(3);

    stop();
    held.resolve(repl(3));
    await vi.advanceTimersByTimeAsync(20000);
    expect(store.getState().repl).toEqual(repl(2));
    expect(replStatus).toHaveBeenCalledTimes(3);
  });
});
