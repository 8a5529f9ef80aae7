import { renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { usePartsStore } from "../state/parts";
import { usePublish } from "./usePublish";

describe("usePublish", () => {
  beforeEach(() => usePartsStore.setState({ parts: {} }));

  it("publishes a part for its tab, again only when its JSON text changes, and keeps the tab's others", () => {
    usePartsStore.getState().publish("t1", "other", 1);
    const { rerender } = renderHook(({ value }) => usePublish("t1", "filter", value), {
      initialProps: { value: { q: "a" } as unknown },
    });
    const first = usePartsStore.getState().parts.t1;
    expect(first).toEqual({ other: 1, filter: { q: "a" } });
    rerender({ value: { q: "a" } });
    expect(usePartsStore.getState().parts.t1).toBe(first);
    rerender({ value: undefined });
    expect(usePartsStore.getState().parts.t1).toEqual({ other: 1, filter: null });
  });

  it("publishes nothing without a tab id", () => {
    renderHook(() => usePublish(undefined, "filter", "x"));
    expect(usePartsStore.getState().parts).toEqual({});
  });
});
