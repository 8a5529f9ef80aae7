import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { ToastStack } from "../../components/ToastStack";
import { useAppStore } from "../../state/app";
import { useCaptureRestoredToast } from "./frameHooks";

function Frame() {
  useCaptureRestoredToast();
  return <ToastStack />;
}

describe("a restore the user did not start", () => {
  it("is told in a toast naming the server and the settings put back", async () => {
    useAppStore.setState({ toasts: [] });
    const fake = installFakeBridge();
    render(<Frame />);
    await act(async () => {
      await Promise.resolve();
    });
    await act(async () =>
      fake.emit("capture-restored", { connId: "c1", server: "db1:27017", slowMs: 250, sampleRate: 0.8 }),
    );
    expect(
      await screen.findByText(
        "db1:27017: a capture that was cut short had left its profiler changed; slowms 250 ms and sampleRate 0.8 are back.",
      ),
    ).toBeInTheDocument();
  });
});
