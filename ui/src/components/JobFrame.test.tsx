import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { type FrameJob, JobFrame, type JobFrameLayout } from "./JobFrame";

function job(running: boolean, extra: Partial<FrameJob> = {}): FrameJob {
  return {
    running,
    cancelling: false,
    startLabel: "Start",
    cancelLabel: "Stop",
    cancellingLabel: "Stopping",
    onStart: () => undefined,
    onCancel: () => undefined,
    progress: { jobId: "j", processed: 3, total: 10, failed: 0, waiting: null },
    progressLabel: "items",
    failure: "",
    ...extra,
  };
}

const pane: JobFrameLayout = { kind: "pane", description: "what it does" };

describe("job frame", () => {
  it("keeps a dialog open while its job runs, and closes it by any way once the job is over", async () => {
    const onClose = vi.fn();
    const dialog = (running: boolean) => (
      <JobFrame
        title="Move"
        testId="move"
        layout={{ kind: "dialog", width: 500, closeLabel: "Close", onClose, bodyClassName: "form" }}
        job={job(running)}
      >
        <input aria-label="Field" />
      </JobFrame>
    );
    const view = render(dialog(true));
    const footer = () => within(document.querySelector<HTMLElement>(".modal-footer")!);
    expect(
      footer()
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual(["Stop"]);
    await userEvent.setup().keyboard("{Escape}");
    fireEvent.mouseDown(document.querySelector(".modal-overlay")!);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("progressbar", { name: "items" })).toBeInTheDocument();

    view.rerender(dialog(false));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(
      footer()
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual(["Close", "Start"]);
    await userEvent.setup().click(footer().getByRole("button", { name: "Close" }));
    await userEvent.setup().keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("move").querySelector(".form input")).not.toBeNull();
  });

  it.each([
    ["a pane whose job runs: the bar and the cancel button", true, {}, true, "Stop"],
    ["an idle pane: the start button, no bar", false, {}, false, "Start"],
    ["an idle pane told to keep the bar", false, { progressShown: true }, true, "Start"],
  ])("%s", (_, running, extra, barShown, button) => {
    render(
      <JobFrame title="Copy" testId="copy" layout={pane} job={job(running, extra)} result={<p>done</p>}>
        <input aria-label="Field" />
      </JobFrame>,
    );
    const section = screen.getByRole("region", { name: "Copy" });
    expect(section).toHaveAttribute("data-testid", "copy");
    expect(screen.getByRole("heading", { name: "Copy what it does" })).toBeInTheDocument();
    expect(screen.queryByRole("progressbar") !== null).toBe(barShown);
    expect(screen.getByRole("button", { name: button })).toBeInTheDocument();
    expect(screen.getByText("done")).toBeInTheDocument();
  });

  it("shows the failure, and no button when told so", () => {
    render(
      <JobFrame title="Copy" testId="copy" layout={pane} job={job(false, { failure: "it broke" })} buttonShown={false}>
        <input aria-label="Field" />
      </JobFrame>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("it broke");
    expect(screen.queryByRole("button")).toBeNull();
  });
});
