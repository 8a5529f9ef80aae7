import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { CountResult } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { BulkUpdateDialog, UPDATE_TEXT } from "./BulkUpdateDialog";

vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };

describe("bulk update dialog", () => {
  it("shows the count of the latest filter only, and runs the update", async () => {
    const fake = installFakeBridge();
    const pending: Record<string, (value: CountResult) => void> = {};
    fake.on(
      "count_documents",
      ({ filter }) => new Promise<CountResult>((resolve) => (pending[filter ?? ""] = resolve)),
    );
    fake.on("update_many", () => ({ matched: 4, modified: 3 }));
    const onSuccess = vi.fn();
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="{a: 1}" onClose={onClose} onSuccess={onSuccess} />);
    const user = userEvent.setup();
    const footer = screen.getByTestId("bulk-count");
    expect(footer).toHaveTextContent("Invalid filter");
    await waitFor(() => expect(pending["{a: 1}"]).toBeDefined(), { timeout: 2000 });

    const filter = screen.getByRole("textbox", { name: "Filter" });
    await user.clear(filter);
    await user.type(filter, "{{b: 2}");
    await waitFor(() => expect(pending["{b: 2}"]).toBeDefined(), { timeout: 2000 });
    await act(async () => pending["{b: 2}"]!({ count: 4, estimated: false }));
    expect(footer).toHaveTextContent("Affects 4 documents");
    // The answer for the old filter arrives late and changes nothing.
    await act(async () => pending["{a: 1}"]!({ count: 1000, estimated: false }));
    expect(footer).toHaveTextContent("Affects 4 documents");

    expect(screen.getByRole("textbox", { name: "Update" })).toHaveValue(UPDATE_TEXT);
    await user.click(screen.getByRole("button", { name: "Update 4" }));
    await waitFor(() => expect(onSuccess).toHaveBeenCalled());
    expect(fake.callsOf("update_many")).toEqual([{ ...ns, filter: "{b: 2}", update: UPDATE_TEXT }]);
    expect(onClose).toHaveBeenCalled();
  });

  it("keeps the texts and shows the failure when the update is refused", async () => {
    const fake = installFakeBridge();
    fake.on("count_documents", () => ({ count: 2, estimated: false }));
    fake.on("update_many", () => {
      throw { code: "docs.badUpdate", params: {}, detail: null };
    });
    const onClose = vi.fn();
    render(<BulkUpdateDialog ns={ns} filter="" onClose={onClose} onSuccess={() => undefined} />);
    expect(screen.getByRole("textbox", { name: "Filter" })).toHaveValue("{}");
    const run = await screen.findByRole("button", { name: "Update 2" }, { timeout: 2000 });
    await userEvent.setup().click(run);
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("textbox", { name: "Filter" })).toHaveValue("{}");
  });
});
