/**
 * A table row that opens something (a detail, a tab): reachable with Tab and
 * opened with Enter or Space as with a click. Keys pressed on a control
 * inside the row are left to that control.
 */
import type { KeyboardEvent } from "react";

export function openableRow(open: () => void) {
  return {
    tabIndex: 0,
    onClick: open,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.target !== event.currentTarget) return;
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      open();
    },
  };
}

/** A namespace that breaks, when it must, after a dot rather than inside a name. */
export function Namespace({ ns }: { ns: string }) {
  const parts = ns.split(".");
  return (
    <>
      {parts.map((part, index) => (
        <span key={index}>
          {part}
          {index < parts.length - 1 && (
            <>
              .<wbr />
            </>
          )}
        </span>
      ))}
    </>
  );
}
