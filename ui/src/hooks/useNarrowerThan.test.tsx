import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeLayout } from "../test/fakeLayout";
import { useNarrowerThan } from "./useNarrowerThan";

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function Probe() {
  const { ref, width, narrower } = useNarrowerThan<HTMLDivElement>(900);
  return (
    <div ref={ref} data-testid="probe">
      {width === null ? "unmeasured" : `${width}`} {narrower ? "narrow" : "wide"}
    </div>
  );
}

describe("useNarrowerThan", () => {
  it("follows the element's width through its resizes, and keeps the last one while it is hidden", () => {
    let panel = 1000;
    const layout = installFakeLayout((el) =>
      el.getAttribute("data-testid") === "probe" ? { width: panel } : undefined,
    );
    const { getByTestId, unmount } = render(<Probe />);
    const probe = getByTestId("probe");
    // Measured before the first paint.
    expect(probe).toHaveTextContent("1000 wide");
    // Each width: what the element then reads as.
    const steps: [number, string][] = [
      [899.5, "899.5 narrow"],
      [900, "900 wide"],
      [640, "640 narrow"],
      // Hidden (a tab not shown): no measure, the last layout stays.
      [0, "640 narrow"],
      [1440, "1440 wide"],
      [0, "1440 wide"],
    ];
    for (const [width, shown] of steps) {
      panel = width;
      layout.resized();
      expect(probe, `at ${width} px`).toHaveTextContent(shown);
    }
    expect(layout.observers()).toBe(1);
    unmount();
    expect(layout.observers()).toBe(0);
  });

  it.each([
    ["hidden when drawn", 0, "unmeasured wide"],
    ["narrow when drawn", 500, "500 narrow"],
  ])("counts as wide until measured, and keeps its first measure without a ResizeObserver: %s", (_, width, shown) => {
    installFakeLayout(() => ({ width }));
    vi.stubGlobal("ResizeObserver", undefined);
    const { getByTestId } = render(<Probe />);
    expect(getByTestId("probe")).toHaveTextContent(shown);
  });
});
