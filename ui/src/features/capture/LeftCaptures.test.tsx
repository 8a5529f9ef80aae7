import { readFileSync } from "node:fs";
import { join } from "node:path";

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { LeftCapture } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { LeftCapturesNotice } from "./LeftCaptures";

const known: LeftCapture = {
  id: "k1",
  server: "alpha:27017",
  previousSlowMs: 250,
  previousSampleRate: 1,
  atMs: null,
  recognisable: true,
  handed: false,
  nowSlowMs: null,
  nowSampleRate: null,
  nowAtMs: null,
};
const older: LeftCapture = {
  id: "o1",
  server: "some-other-host:27017",
  previousSlowMs: 100,
  previousSampleRate: 0.5,
  atMs: null,
  recognisable: false,
  handed: false,
  nowSlowMs: null,
  nowSampleRate: null,
  nowAtMs: null,
};

function fakeApi(entries: LeftCapture[]) {
  let left = [...entries];
  return {
    leftCaptures: vi.fn(async () => left),
    putBackLeft: vi.fn(async (id: string) => {
      left = left.filter((e) => e.id !== id);
    }),
    dismissLeft: vi.fn(async (id: string) => {
      left = left.filter((e) => e.id !== id);
    }),
    leave(entry: LeftCapture) {
      left = [...left, entry];
    },
  };
}

const server = { version: "7.0.0", topology: "standalone", hosts: ["h"], setName: null };

describe("captures cut short", () => {
  beforeEach(() => {
    useAppStore.setState({
      toasts: [],
      confirmRequest: null,
      connections: [
        { connId: "c1", name: "Alpha", server },
        { connId: "c2", name: "Beta", server },
      ],
    });
  });

  it("names each server that may still log every operation, and says whether it goes back by itself", async () => {
    installFakeBridge();
    render(<LeftCapturesNotice api={fakeApi([known, older])} />);
    expect(await screen.findByText(/alpha:27017: a capture was cut short before slowms 250 ms/)).toBeInTheDocument();
    expect(screen.getByText(/some-other-host:27017: a capture was cut short/)).toBeInTheDocument();
    expect(screen.getAllByText(/They go back by themselves/)).toHaveLength(1);
    expect(screen.getAllByText(/cannot tell its server by itself/)).toHaveLength(1);
  });

  it("puts the settings back on the connection the user picks, or dismisses the record", async () => {
    installFakeBridge();
    const api = fakeApi([older, known]);
    render(<LeftCapturesNotice api={api} />);
    const item = (await screen.findByText(/some-other-host:27017/)).closest("li") as HTMLElement;
    fireEvent.change(within(item).getByRole("combobox"), { target: { value: "c2" } });
    await act(async () => fireEvent.click(within(item).getByRole("button", { name: "Put back" })));
    expect(api.putBackLeft).toHaveBeenCalledWith("o1", "c2");
    expect(screen.queryByText(/some-other-host:27017/)).not.toBeInTheDocument();

    const other = screen.getByText(/alpha:27017/).closest("li") as HTMLElement;
    await act(async () => fireEvent.click(within(other).getByRole("button", { name: "Dismiss" })));
    await act(async () => useAppStore.getState().resolveConfirm(true));
    expect(api.dismissLeft).toHaveBeenCalledWith("k1");
    expect(screen.queryByRole("region")).not.toBeInTheDocument();
  });

  it("shows a capture left during the session when the back end says so", async () => {
    const fake = installFakeBridge();
    const api = fakeApi([]);
    render(<LeftCapturesNotice api={api} />);
    await act(async () => {
      await Promise.resolve();
    });
    expect(screen.queryByText(/alpha:27017/)).not.toBeInTheDocument();
    api.leave(known);
    await act(async () => fake.emit("capture-left", { count: 1 }));
    expect(await screen.findByText(/alpha:27017/)).toBeInTheDocument();
  });

  it("tells a failed put-back in a toast and keeps the record", async () => {
    installFakeBridge();
    const api = fakeApi([known]);
    api.putBackLeft.mockRejectedValueOnce({ code: "mongo.unreachable", params: {}, detail: null });
    render(<LeftCapturesNotice api={api} />);
    const item = (await screen.findByText(/alpha:27017/)).closest("li") as HTMLElement;
    await act(async () => fireEvent.click(within(item).getByRole("button", { name: "Put back" })));
    expect(useAppStore.getState().toasts.map((t) => t.kind)).toEqual(["error"]);
    expect(screen.getByText(/alpha:27017/)).toBeInTheDocument();
  });

  it("asks before a dismissal, naming the server and what it keeps doing, and dismisses nothing on a no", async () => {
    installFakeBridge();
    const logging: LeftCapture = { ...known, nowSlowMs: 0, nowSampleRate: 0.5, nowAtMs: Date.UTC(2026, 0, 2) };
    const api = fakeApi([logging]);
    render(<LeftCapturesNotice api={api} />);
    const item = (await screen.findByText(/alpha:27017/)).closest("li") as HTMLElement;
    await act(async () => fireEvent.click(within(item).getByRole("button", { name: "Dismiss" })));
    const asked = useAppStore.getState().confirmRequest;
    expect(asked?.message).toMatch(/alpha:27017 will not be put back/);
    expect(asked?.message).toMatch(/slowms 0 ms and sampleRate 0.5: it logs every operation it samples/);
    await act(async () => useAppStore.getState().resolveConfirm(false));
    expect(api.dismissLeft).not.toHaveBeenCalled();
    expect(screen.getByText(/alpha:27017/)).toBeInTheDocument();
  });

  it("says what the server held when last read, or that it is not known", async () => {
    installFakeBridge();
    const fine: LeftCapture = { ...known, nowSlowMs: 100, nowSampleRate: 1, nowAtMs: Date.UTC(2026, 0, 2) };
    render(<LeftCapturesNotice api={fakeApi([fine, older])} />);
    expect(
      await screen.findByText(/held slowms 100 ms and sampleRate 1: it does not log every operation/),
    ).toBeInTheDocument();
    expect(screen.getByText(/what it holds now is not known/)).toBeInTheDocument();
    expect(screen.queryByText(/may still log every operation/)).not.toBeInTheDocument();
  });

  it("names a server handed back to another copy's capture, and offers its defaults", async () => {
    installFakeBridge();
    const handed: LeftCapture = {
      ...known,
      handed: true,
      previousSlowMs: 100,
      nowSlowMs: 0,
      nowSampleRate: 0.50012,
      nowAtMs: Date.UTC(2026, 0, 2),
    };
    render(<LeftCapturesNotice api={fakeApi([handed])} />);
    expect(await screen.findByText(/alpha:27017: this capture began while another copy/)).toBeInTheDocument();
    expect(screen.getByText(/put back the server's defaults \(slowms 100 ms, sampleRate 1\)/)).toBeInTheDocument();
  });

  it("shows the rate a capture set as the rate chosen, not the 17 digits of its mark", async () => {
    installFakeBridge();
    const marked: LeftCapture = {
      ...known,
      previousSampleRate: 0.8,
      nowSlowMs: 0,
      nowSampleRate: 0.2500012345678901,
      nowAtMs: Date.UTC(2026, 0, 2),
    };
    render(<LeftCapturesNotice api={fakeApi([marked])} />);
    expect(await screen.findByText(/slowms 0 ms and sampleRate 0.25: it logs every operation/)).toBeInTheDocument();
    expect(screen.getByText(/before slowms 250 ms and sampleRate 0.8 went back/)).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/0\.25000/);
  });

  it("keeps to a bounded height in a 960x600 window, its list of eight servers scrolling", async () => {
    installFakeBridge();
    const style = document.createElement("style");
    // The component tests run from the interface's folder; its style sheets
    // are not loaded by the test runner.
    style.textContent = readFileSync(join(process.cwd(), "src/features/capture/capture.css"), "utf8");
    document.head.append(style);
    Object.assign(window, { innerWidth: 960, innerHeight: 600 });
    try {
      const eight = Array.from({ length: 8 }, (_, i) => ({ ...known, id: `s${i}`, server: `db${i}:27017` }));
      render(<LeftCapturesNotice api={fakeApi(eight)} />);
      const notice = await screen.findByRole("region");
      expect(within(notice).getAllByRole("listitem")).toHaveLength(8);
      expect(getComputedStyle(notice).maxHeight).toBe("30vh");
      expect(getComputedStyle(notice).flexShrink).toBe("0");
      const list = within(notice).getByRole("list");
      expect(getComputedStyle(list).overflowY).toBe("auto");
      expect(getComputedStyle(list).minHeight).toBe("0px");
    } finally {
      style.remove();
    }
  });
});
