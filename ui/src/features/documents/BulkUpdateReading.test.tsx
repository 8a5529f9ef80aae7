import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { BulkUpdateDialog } from "./BulkUpdateDialog";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

afterEach(() => {
  vi.useRealTimers();
});

describe("bulk update dialog while the update is typed", () => {
  it("reads the update once typing pauses, not at every key", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 2, estimated: false }));
    fake.on("parse_pipeline_stages", ({ pipeline }) => {
      if (pipeline === "{ $set: { done: true } }") return [{ $set: { done: true } }];
      throw { code: "parse.unexpected", params: {}, detail: null };
    });
    render(
      <BulkUpdateDialog
        ns={{ connId: "c1", db: "shop", coll: "orders" }}
        filter=""
        onClose={() => undefined}
        onSuccess={() => undefined}
      />,
    );
    const user = userEvent.setup({ delay: 20, advanceTimers: vi.advanceTimersByTime });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    const before = fake.callsOf("parse_pipeline_stages").length;
    const update = screen.getByRole("textbox", { name: "Update" });
    await user.clear(update);
    await user.type(update, "{{ $set: {{ done: true } }");
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    // One reading of the finished text, none of the texts on the way.
    expect(fake.callsOf("parse_pipeline_stages").slice(before)).toEqual([{ pipeline: "{ $set: { done: true } }" }]);
    expect(screen.getByRole("button", { name: "Update 2" })).toBeEnabled();
  });
});
