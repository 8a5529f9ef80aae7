/**
 * The action button of a pane that runs one job: "start" while the job is
 * idle, "cancel" while it runs. A click does what the button showed when it
 * was pressed:
 * - start and cancel are two elements, so a press that began on Cancel never
 *   ends as a click on the start button that took its place;
 * - a mouse click acts only on the button it was pressed on;
 * - the button that just appeared ignores clicks for a moment, so the second
 *   click of a late double click on Cancel starts nothing.
 */
import { type MouseEvent, useEffect, useRef, useState } from "react";

import { Button, type ButtonVariant } from "../../components/Button";

/** How long the button that just appeared ignores clicks, in milliseconds. */
const JOB_BUTTON_SETTLE_MS = 500;

export interface JobButtonProps {
  running: boolean;
  cancelling: boolean;
  startLabel: string;
  startVariant?: ButtonVariant;
  startDisabled?: boolean;
  cancelLabel: string;
  cancellingLabel: string;
  onStart: () => void;
  onCancel: () => void;
}

type Side = "start" | "cancel";

export function JobButton({
  running,
  cancelling,
  startLabel,
  startVariant = "primary",
  startDisabled = false,
  cancelLabel,
  cancellingLabel,
  onStart,
  onCancel,
}: JobButtonProps) {
  const pressed = useRef<Side | null>(null);
  const [settled, setSettled] = useState(running);
  const settling = settled !== running;

  useEffect(() => {
    if (!settling) return undefined;
    const timer = setTimeout(() => setSettled(running), JOB_BUTTON_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [settling, running]);

  const press = (side: Side) => () => {
    pressed.current = side;
  };
  const act = (side: Side, action: () => void) => (event: MouseEvent<HTMLButtonElement>) => {
    const pointer = event.detail > 0;
    const pressedHere = pressed.current === side;
    pressed.current = null;
    // A keyboard click (detail 0) has no press; a mouse click counts only where it began.
    if (pointer && !pressedHere) return;
    action();
  };

  return running ? (
    <Button
      key="cancel"
      variant="danger"
      label={cancelling ? cancellingLabel : cancelLabel}
      disabled={cancelling || settling}
      onPointerDown={press("cancel")}
      onClick={act("cancel", onCancel)}
    />
  ) : (
    <Button
      key="start"
      variant={startVariant}
      label={startLabel}
      disabled={startDisabled || settling}
      onPointerDown={press("start")}
      onClick={act("start", onStart)}
    />
  );
}
