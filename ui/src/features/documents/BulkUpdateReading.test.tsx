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
  function setUp() {
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 2, estimated: false }));
    fake.on("parse_pipeline_stages", ({ pipeline }) => {
      if (pipeline === "{ $set: { done: true } }") return [{ $set: { done: true } }];
      throw { code: "parse.unexpected", params: { line: "1", column: "3" }, detail: null };
    });
    fake.on("update_many", () => ({ matched: 2, modified: 2 }));
    const onClose = vi.fn();
    render(
      <BulkUpdateDialog
        ns={{ connId: "c1", db: "shop", coll: "orders" }}
        filter=""
        onClose={onClose}
        onSuccess={() => undefined}
      />,
    );
    return { fake, onClose };
  }

  it("takes the keys typed the moment it opens in its first editor", async () => {
    setUp();
    const filter = screen.getByRole("textbox", { name: "Filter" });
    expect(filter).toHaveFocus();
    await userEvent.setup().keyboard("{Control>}a{/Control}{{ done: false }");
    expect(filter).toHaveValue("{ done: false }");
  });

  it("runs on Ctrl+Enter pressed right after the last key, before any count or reading", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake, onClose } = setUp();
    // The count never answers: the run does not wait for it.
    fake.on("count_documents", () => new Promise(() => undefined));
    const user = userEvent.setup({ delay: 60, advanceTimers: vi.advanceTimersByTime });
    const update = screen.getByRole("textbox", { name: "Update" });
    await user.clear(update);
    await user.type(update, "{{ $set: {{ done: true } }{Control>}{Enter}{/Control}");
    // Nothing was read while typing; the press read the whole text at once and ran it.
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(fake.callsOf("parse_pipeline_stages")).toEqual([{ pipeline: "{ $set: { done: true } }" }]);
    expect(fake.callsOf("update_many")).toEqual([
      expect.objectContaining({ filter: "{}", update: "{ $set: { done: true } }" }),
    ]);
    expect(onClose).toHaveBeenCalled();
  });

  it("says why a text that does not read is not run, and keeps it", async () => {
    const { fake, onClose } = setUp();
    const user = userEvent.setup();
    const update = screen.getByRole("textbox", { name: "Update" });
    await user.clear(update);
    await user.type(update, "{{ $set: {Control>}{Enter}{/Control}");
    expect(await screen.findByRole("alert")).toHaveTextContent(/line 1/);
    expect(fake.callsOf("update_many")).toEqual([]);
    expect(update).toHaveValue("{ $set: ");
    expect(onClose).not.toHaveBeenCalled();
  });
});
