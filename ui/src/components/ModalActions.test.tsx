import { fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";

import { ModalActions, type ModalActionsProps } from "./ModalActions";

function shown(props: Partial<ModalActionsProps> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  const view = render(<ModalActions label="Rename" onConfirm={onConfirm} onCancel={onCancel} {...props} />);
  const buttons = screen.getAllByRole("button");
  return { view, onConfirm, onCancel, cancel: buttons[0]!, confirm: buttons[1]! };
}

describe("ModalActions", () => {
  it("puts Cancel first and the action after it, each doing its own", () => {
    const { onConfirm, onCancel, cancel, confirm } = shown();
    expect(cancel).toHaveTextContent("Cancel");
    expect(confirm).toHaveTextContent("Rename");
    expect(confirm).toHaveClass("btn-primary");
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(cancel);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["disabled", { disabled: true }, { enabled: false, busy: "false" }],
    ["busy", { busy: true }, { enabled: false, busy: "true" }],
    ["ready", {}, { enabled: true, busy: "false" }],
  ])("takes a press on the action unless it is disabled or busy: %s", (_, props, want) => {
    const { onConfirm, cancel, confirm } = shown(props);
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(want.enabled ? 1 : 0);
    expect(confirm).toHaveAttribute("aria-busy", want.busy);
    // Cancel stays open to a press while the action runs.
    expect(cancel).toBeEnabled();
  });

  it("names its cancel, marks a destroying action, shows a hint first and hands out its buttons", () => {
    const cancelRef = createRef<HTMLButtonElement>();
    const confirmRef = createRef<HTMLButtonElement>();
    const { view, cancel, confirm } = shown({
      cancelLabel: "Close",
      variant: "danger",
      hint: <span data-testid="hint">3 documents</span>,
      cancelRef,
      confirmRef,
    });
    expect(cancel).toHaveTextContent("Close");
    expect(confirm).toHaveClass("btn-danger");
    expect(view.container.firstElementChild).toBe(screen.getByTestId("hint"));
    expect(cancelRef.current).toBe(cancel);
    expect(confirmRef.current).toBe(confirm);
  });
});
