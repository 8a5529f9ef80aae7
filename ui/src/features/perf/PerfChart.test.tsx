import { render, waitFor } from "@testing-library/react";
import type uPlot from "uplot";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CHARTS } from "./charts";
import { PerfChart } from "./PerfChart";

// The real chart library, its instances' size changes recorded.
const resized: { width: number; height: number }[] = [];
vi.mock("uplot", async (original) => {
  const real = ((await original()) as { default: typeof uPlot }).default;
  class Recorded extends real {
    constructor(...args: ConstructorParameters<typeof uPlot>) {
      super(...args);
      const setSize = this.setSize.bind(this);
      this.setSize = (size: { width: number; height: number }) => {
        resized.push(size);
        setSize(size);
      };
    }
  }
  return { default: Recorded };
});

// The observer the chart made, and the frames it asked for.
let observed: (() => void) | null = null;
let frames: FrameRequestCallback[] = [];

// The real chart library draws into a canvas that records the texts it is
// given (jsdom draws nothing); the time axis's labels are read from there.
let drawn: string[] = [];
// Where each text was drawn, left to right on the canvas.
let placed: { text: string; x: number }[] = [];

function recordingContext(): CanvasRenderingContext2D {
  const target = {
    fillText: (text: string, x: number) => {
      drawn.push(String(text));
      placed.push({ text: String(text), x });
    },
    measureText: (text: string) => ({ width: String(text).length * 6 }),
  };
  return new Proxy(target, {
    get: (object, key) => (key in object ? object[key as keyof typeof object] : () => undefined),
    set: () => true,
  }) as unknown as CanvasRenderingContext2D;
}

beforeEach(() => {
  drawn = [];
  placed = [];
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => recordingContext() as unknown as ReturnType<HTMLCanvasElement["getContext"]>,
  );
  resized.length = 0;
  observed = null;
  frames = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        observed = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
  vi.stubGlobal(
    "Path2D",
    class {
      moveTo() {}
      lineTo() {}
      rect() {}
      arc() {}
      closePath() {}
      bezierCurveTo() {}
      addPath() {}
    },
  );
  // A chart as wide as in a window, so that its axis has room for ticks.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const hms = new Intl.DateTimeFormat("en", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
const TIME = /^\d\d:\d\d:\d\d\s?[AP]M$/;

describe("a performance chart", () => {
  it("spreads its time axis around a single sample, not over midnights", async () => {
    const at = new Date(2026, 11, 14, 19, 44, 5).getTime() / 1000;
    const spec = CHARTS[0]!;
    const data = [[at], ...spec.series.map(() => [3])];
    render(<PerfChart spec={spec} data={data} />);
    await waitFor(() => expect(drawn.filter((text) => TIME.test(text)).length).toBeGreaterThan(1));
    const times = drawn.filter((text) => TIME.test(text));
    // Distinct labels, each within the minute around the sample.
    expect(new Set(times).size).toBe(times.length);
    const near = new Set<string>();
    for (let s = -30; s <= 30; s++) near.add(hms.format((at + s) * 1000));
    for (const label of times) expect(near, label).toContain(label);
  });

  it.each([2, 3, 5])("labels each time tick once when its samples span %i s", async (span) => {
    const at = new Date(2026, 11, 14, 17, 39, 15).getTime() / 1000;
    const spec = CHARTS[0]!;
    const times = Array.from({ length: span + 1 }, (_, i) => at + i);
    render(<PerfChart spec={spec} data={[times, ...spec.series.map(() => times.map(() => 3))]} />);
    await waitFor(() => expect(drawn.filter((text) => TIME.test(text)).length).toBeGreaterThan(0));
    const labels = drawn.filter((text) => TIME.test(text));
    expect(new Set(labels).size, labels.join(", ")).toBe(labels.length);
  });

  it("takes its box's new width in the next frame, once, not inside the observer's call", async () => {
    const spec = CHARTS[0]!;
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    render(<PerfChart spec={spec} data={[[], ...spec.series.map(() => [])]} />);
    await waitFor(() => expect(drawn.length).toBeGreaterThan(0));
    width.mockReturnValue(420);
    observed!();
    observed!();
    await Promise.resolve();
    expect(resized).toEqual([]);
    const queued = frames.splice(0);
    expect(queued).toHaveLength(1);
    queued.forEach((frame) => frame(0));
    expect(resized).toEqual([{ width: 420, height: 180 }]);
  });

  it.each([300, 310, 320, 330, 345, 360, 400, 480])(
    "keeps its time labels apart without data, %i px wide",
    async (width) => {
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
      const spec = CHARTS[0]!;
      render(<PerfChart spec={spec} data={[[], ...spec.series.map(() => [])]} />);
      await waitFor(() => expect(drawn.filter((text) => TIME.test(text)).length).toBeGreaterThan(1));
      const times = placed.filter(({ text }) => TIME.test(text));
      // Each label is drawn centred on its tick; the recording context measures 6 px a character.
      for (let i = 1; i < times.length; i++) {
        const room = times[i]!.x - times[i - 1]!.x;
        expect(room, `${times[i - 1]!.text} then ${times[i]!.text}`).toBeGreaterThan(times[i]!.text.length * 6);
      }
    },
  );
});
