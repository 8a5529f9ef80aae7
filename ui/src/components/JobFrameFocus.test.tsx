import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { type FrameJob, JobFrame } from "./JobFrame";

function job(running: boolean, extra: Partial<FrameJob> = {}): FrameJob {
  return {
    running,
    cancelling: false,
    startLabel: "Create dump",
    cancelLabel: "Cancel dump",
    cancellingLabel: "Cancelling",
    onStart: () => undefined,
    onCancel: () => undefined,
    progress: { jobId: "j", processed: 3, total: null, failed: 0, waiting: null },
    progressLabel: "documents",
    failure: "",
    ...extra,
  };
}

const frame = (j: FrameJob) => (
  <JobFrame title="Dump" testId="dump" layout={{ kind: "pane", description: "" }} job={j}>
    <input aria-label="Folder" />
  </JobFrame>
);

describe("a job's button and bar as the job starts and stops", () => {
  it("keeps the focus on the button that takes the place of the one pressed", async () => {
    const user = userEvent.setup();
    const view = render(frame(job(false)));
    await user.tab();
    await user.tab();
    expect(screen.getByRole("button", { name: "Create dump" })).toHaveFocus();
    await user.keyboard("{Enter}");
    view.rerender(frame(job(true)));
    expect(screen.getByRole("button", { name: "Cancel dump" })).toHaveFocus();
    await user.keyboard("{Enter}");
    view.rerender(frame(job(true, { cancelling: true })));
    view.rerender(frame(job(false, { failure: "Cancelled" })));
    // The start button that follows a job takes clicks after a moment, and the focus with them.
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "Create dump" })).toHaveFocus());

    // Focus moved elsewhere by the user stays there.
    await user.click(screen.getByRole("textbox", { name: "Folder" }));
    view.rerender(frame(job(true)));
    expect(screen.getByRole("textbox", { name: "Folder" })).toHaveFocus();
  });

  it("moves the bar of an unknown total only while the job runs", () => {
    const fill = () => document.querySelector(".job-progress-fill")!;
    const view = render(frame(job(true)));
    expect(fill()).toHaveClass("unknown");
    act(() => view.rerender(frame(job(false, { failure: "Cancelled", progressShown: true }))));
    expect(screen.getByRole("progressbar", { name: "documents" })).toBeInTheDocument();
    expect(fill()).not.toHaveClass("unknown");
    expect(screen.getByTestId("job-progress")).toHaveTextContent("3");
  });
});
