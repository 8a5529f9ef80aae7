import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { JobProgressBar } from "./JobProgressBar";

describe("job progress bar text", () => {
  it.each([
    [null, 40, 120, 0, "40 documents of 120"],
    [null, 40, null, 2, "40 documents · 2 failed"],
    ["turn" as const, 0, null, 0, "Waiting for its turn: other jobs are running"],
    ["fence" as const, 0, null, 0, "Waiting for earlier writes still unanswered"],
  ])("waiting %s", (waiting, processed, total, failed, text) => {
    render(<JobProgressBar progress={{ jobId: "j", processed, total, failed, waiting }} label="documents" />);
    expect(screen.getByTestId("job-progress").firstElementChild?.firstElementChild?.textContent).toBe(text);
  });
});
