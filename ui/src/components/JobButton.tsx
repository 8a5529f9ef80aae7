/**
 * The action button of a pane or dialog that runs one job: "start" while the
 * job is idle, "cancel" while it runs. One press does one thing, whatever the
 * job does in between:
 * - start and cancel are two elements, so a press that began on Cancel never
 *   ends as a click on the start button that took its place;
 * - a mouse click acts only on the button it was pressed on;
 * - the later clicks of a double (or triple) click act on nothing: the first
 *   already did what was asked, so the second click of a double click on the
 *   start button neither cancels the job it started nor starts another when
 *   that job ended at once;
 * - the start button that appears when a job ends waits a moment before it
 *   takes clicks, so a slow second click meant for Cancel starts nothing.
 *   Cancel takes clicks at once.
 * The focus follows a press: the button that takes the place of the one
 * pressed takes the focus (once it takes clicks), not the page.
 */
import { type FocusEvent, type MouseEvent, useEffect, useLayoutEffect, useRef, useState } from "react";

import { Button, type ButtonVariant } from "./Button";

/** How long the start button that follows a job ignores clicks, in milliseconds. */
const START_SETTLE_MS = 500;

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

/** What a click on the button tells, as the browser reports it. */
export interface JobClick {
  /** The click's count within a multi-click (MouseEvent.detail): 0 for a keyboard click. */
  detail: number;
  /** Whether the pointer went down on this same button. */
  pressedHere: boolean;
}

/** Whether a click acts: a keyboard click does; a mouse click only as the first of its series, pressed here. */
export function clickActs({ detail, pressedHere }: JobClick): boolean {
  if (detail === 0) return true;
  return detail === 1 && pressedHere;
}

type Side = "start" | "cancel";

/** Which side shows, and whether it is the start button that has just followed a job. */
interface Shown {
  running: boolean;
  held: boolean;
}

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
  const element = useRef<HTMLButtonElement>(null);
  // The focus was on this button (or a press asked it to stay there) when
  // the other side took its place. A button removed or disabled while
  // focused may lose the focus with or without a blur; a blur while it stays
  // and takes clicks is the user moving on.
  const keepFocus = useRef(false);
  const focusEvents = {
    onFocus: () => {
      keepFocus.current = true;
    },
    onBlur: (event: FocusEvent<HTMLButtonElement>) => {
      const button = event.currentTarget;
      if (button.isConnected && !button.disabled && button === element.current) keepFocus.current = false;
    },
  };
  // Taken while drawing, not in an effect: the start button that follows a
  // job is held from its first frame, however soon the job ended.
  const [shown, setShown] = useState<Shown>({ running, held: false });
  let current = shown;
  if (shown.running !== running) {
    current = { running, held: !running };
    setShown(current);
  }

  useEffect(() => {
    if (!shown.held) return undefined;
    const timer = setTimeout(() => setShown((now) => (now === shown ? { ...now, held: false } : now)), START_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [shown]);

  useLayoutEffect(() => {
    const button = element.current;
    if (!keepFocus.current || button === null || button.disabled) return;
    const focused = document.activeElement;
    // The user went on elsewhere: the focus stays there.
    if (focused !== null && focused !== document.body && focused !== button) keepFocus.current = false;
    else if (focused !== button) button.focus();
  });

  const press = (side: Side) => () => {
    pressed.current = side;
  };
  const act = (side: Side, action: () => void) => (event: MouseEvent<HTMLButtonElement>) => {
    const pressedHere = pressed.current === side;
    pressed.current = null;
    if (!clickActs({ detail: event.detail, pressedHere })) return;
    keepFocus.current = document.activeElement === event.currentTarget;
    action();
  };

  return running ? (
    <Button
      key="cancel"
      ref={element}
      {...focusEvents}
      variant="danger"
      label={cancelling ? cancellingLabel : cancelLabel}
      disabled={cancelling}
      onPointerDown={press("cancel")}
      onClick={act("cancel", onCancel)}
    />
  ) : (
    <Button
      key="start"
      ref={element}
      {...focusEvents}
      variant={startVariant}
      label={startLabel}
      disabled={startDisabled || current.held}
      onPointerDown={press("start")}
      onClick={act("start", onStart)}
    />
  );
}
