import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setLanguage } from "../i18n";
import { useAppStore } from "../state/app";
import { usePartsStore } from "../state/parts";
import { SCREEN_DELAY_MS, ScreenTracker } from "./ScreenTracker";

const server = { version: "7.0.4", topology: "Standalone", hosts: ["h:1"], setName: null };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("screen tracker", () => {
  it("sends one record for the last of several quick changes, 250 ms after it", async () => {
    const send = vi.fn((_view: Record<string, unknown>) => Promise.resolve());
    render(<ScreenTracker send={send} />);
    const store = useAppStore.getState();
    act(() => {
      store.addConnection({ connId: "c1", name: "Local", server });
      store.openTab({ kind: "database", connId: "c1", db: "a" });
      store.openTab({ kind: "collection", connId: "c1", db: "a", coll: "b" });
    });
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS - 1));
    expect(send).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(send).toHaveBeenCalledTimes(1);
    expect(send.mock.calls[0]![0]).toMatchObject({ screen: "Documents", db: "a", coll: "b", connectionName: "Local" });
  });

  it("sends again in the new language", async () => {
    const send = vi.fn((_view: Record<string, unknown>) => Promise.resolve());
    render(<ScreenTracker send={send} />);
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send.mock.calls.at(-1)![0]).toMatchObject({ screen: "Connection screen" });
    act(() => setLanguage("pt"));
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls.at(-1)![0]).toMatchObject({ screen: "Tela de conexão" });
  });

  it("marks a record used only after the user's key or click, never after live data alone", async () => {
    const send = vi.fn((_view: Record<string, unknown>, _used: boolean) => Promise.resolve());
    render(<ScreenTracker send={send} />);
    const store = useAppStore.getState();
    act(() => {
      store.addConnection({ connId: "c1", name: "Local", server });
      store.openTab({ kind: "performance", connId: "c1" });
    });
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send.mock.calls.at(-1)![1]).toBe(false);
    const tabId = useAppStore.getState().activeTabId!;
    // A monitor's tick publishes new figures: a report, not a use.
    act(() => usePartsStore.getState().publish(tabId, "metrics", { opsPerSec: 5 }));
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls.at(-1)![0]).toMatchObject({ content: { metrics: { opsPerSec: 5 } } });
    expect(send.mock.calls.at(-1)![1]).toBe(false);
    // A key on a page whose screen did not change still reports the page as used, once.
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    });
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send).toHaveBeenCalledTimes(3);
    expect(send.mock.calls.at(-1)![1]).toBe(true);
    act(() => usePartsStore.getState().publish(tabId, "metrics", { opsPerSec: 6 }));
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send.mock.calls.at(-1)![1]).toBe(false);
    act(() => {
      window.dispatchEvent(new Event("pointerdown"));
    });
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send.mock.calls.at(-1)![1]).toBe(true);
  });

  it("sends the record again when the back end has forgotten the page", async () => {
    const send = vi.fn((_view: Record<string, unknown>, _used: boolean) => Promise.resolve());
    let forget: (() => void) | undefined;
    const forgotten = (listener: () => void) => {
      forget = listener;
      return () => undefined;
    };
    render(<ScreenTracker send={send} forgotten={forgotten} />);
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send).toHaveBeenCalledTimes(1);
    act(() => forget!());
    await act(async () => vi.advanceTimersByTime(SCREEN_DELAY_MS));
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls[1]![0]).toEqual(send.mock.calls[0]![0]);
  });
});
