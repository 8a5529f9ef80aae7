import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";

import { Modal } from "./Modal";

/** A page with a button that opens a dialog holding two fields and a footer button. */
function Page({ nested = false }: { nested?: boolean }) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <input aria-label="Behind" />
      {open && (
        <Modal title="Outer" onClose={() => setOpen(false)} footer={<button type="button">Done</button>}>
          <input aria-label="First" />
          <input aria-label="Second" />
          {nested && (
            <button type="button" onClick={() => setInner(true)}>
              More
            </button>
          )}
        </Modal>
      )}
      {inner && (
        <Modal title="Inner" onClose={() => setInner(false)}>
          <input aria-label="Inner field" />
        </Modal>
      )}
    </>
  );
}

describe("modal dialog", () => {
  it("keeps Tab inside the dialog, both ways round", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    const dialog = screen.getByRole("dialog", { name: "Outer" });
    expect(dialog).toHaveFocus();

    const order: string[] = [];
    for (let i = 0; i < 5; i++) {
      await user.tab();
      order.push(document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "");
    }
    // Close button, the two fields, the footer button, then round again.
    expect(order).toEqual(["Close", "First", "Second", "Done", "Close"]);
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "Done" })).toHaveFocus();
  });

  it("gives the focus back to the control that opened it", async () => {
    const user = userEvent.setup();
    render(<Page />);
    const opener = screen.getByRole("button", { name: "Open" });
    await user.click(opener);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("traps the focus in the topmost of two dialogs, then in the first again", async () => {
    const user = userEvent.setup();
    render(<Page nested />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "More" }));
    const inner = screen.getByRole("dialog", { name: "Inner" });
    for (let i = 0; i < 4; i++) {
      await user.tab();
      expect(inner).toContainElement(document.activeElement as HTMLElement);
    }
    await user.click(screen.getAllByRole("button", { name: "Close" })[1]!);
    expect(screen.getByRole("button", { name: "More" })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole("dialog", { name: "Outer" })).toContainElement(document.activeElement as HTMLElement);
  });
});
