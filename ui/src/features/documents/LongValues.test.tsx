import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { setLanguage } from "../../i18n";
import type { Doc } from "../../lib/values";
import { DocumentListView } from "./DocumentListView";

const long = "ab".repeat(60_000);
const doc: Doc = { _id: 1, text: long, list: Array.from({ length: 250 }, (_, i) => i), short: "kept" };

describe("long values in the document views", () => {
  it("shows a long text shortened in its card, whole on request, in a box that scrolls", async () => {
    setLanguage("en");
    const user = userEvent.setup();
    render(<DocumentListView docs={[doc]} actions={{}} />);
    const card = screen.getByTestId("doc-card");
    expect(card.textContent!.length).toBeLessThan(2_000);
    expect(card).toHaveTextContent('short:"kept"');
    const value = within(card).getByTestId("tree-value");
    expect(value.textContent).toBe(`"${long.slice(0, 300)}…`);
    await user.click(within(card).getByRole("button", { name: "show all (120,000 characters)" }));
    expect(value.textContent).toBe(JSON.stringify(long));
    expect(value).toHaveClass("tree-value-whole");
    await user.click(within(card).getByRole("button", { name: "show less" }));
    expect(value.textContent!.length).toBe(302);
  });

  it("opens a long list a hundred rows at a time", async () => {
    const user = userEvent.setup();
    render(<DocumentListView docs={[doc]} actions={{}} />);
    const card = screen.getByTestId("doc-card");
    await user.click(within(card).getByRole("button", { name: "list" }));
    const rows = () => card.querySelectorAll(".tree-row").length;
    // Four fields, the hundred first items and the row of the button.
    expect(rows()).toBe(4 + 100 + 1);
    await user.click(within(card).getByRole("button", { name: "show 100 more" }));
    expect(rows()).toBe(4 + 200 + 1);
    await user.click(within(card).getByRole("button", { name: "show 50 more" }));
    expect(rows()).toBe(4 + 250);
    expect(card).toHaveTextContent("249:249");
  });
});
