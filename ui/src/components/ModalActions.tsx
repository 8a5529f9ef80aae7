/**
 * The footer of a dialog that asks for one action: Cancel, then the action's
 * button, which shows its work while it runs. A hint may stand before them.
 */
import type { ReactNode, Ref } from "react";

import { commonMessages, useTranslator } from "../i18n";
import { Button } from "./Button";

export interface ModalActionsProps {
  /** The action's label and what it does. */
  label: string;
  onConfirm: () => void;
  /** Closes the dialog without the action. */
  onCancel: () => void;
  disabled?: boolean;
  /** The action runs: its button shows so and takes no press. */
  busy?: boolean;
  /** "danger" for an action that destroys. */
  variant?: "primary" | "danger";
  /** The cancel button's label: Cancel unless given. */
  cancelLabel?: string;
  /** Shown before the buttons. */
  hint?: ReactNode;
  cancelRef?: Ref<HTMLButtonElement> | undefined;
  confirmRef?: Ref<HTMLButtonElement> | undefined;
}

export function ModalActions({
  label,
  onConfirm,
  onCancel,
  disabled = false,
  busy = false,
  variant = "primary",
  cancelLabel,
  hint,
  cancelRef,
  confirmRef,
}: ModalActionsProps) {
  const t = useTranslator(commonMessages);
  return (
    <>
      {hint}
      <Button
        {...(cancelRef !== undefined ? { ref: cancelRef } : {})}
        label={cancelLabel ?? t("common.cancel")}
        onClick={onCancel}
      />
      <Button
        {...(confirmRef !== undefined ? { ref: confirmRef } : {})}
        variant={variant}
        label={label}
        disabled={disabled}
        loading={busy}
        onClick={onConfirm}
      />
    </>
  );
}
