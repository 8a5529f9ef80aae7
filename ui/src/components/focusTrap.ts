/**
 * Keeping the keyboard inside an open dialog: Tab and Shift+Tab cycle through
 * the controls of the topmost dialog only, and closing a dialog gives the
 * focus back to what held it before the dialog opened.
 */

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The controls inside `root` that Tab reaches, in document order. */
function focusableIn(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => !element.hidden && element.closest("[inert]") === null,
  );
}

/** Open dialogs, the topmost last. */
const stack: HTMLElement[] = [];

function onTab(event: KeyboardEvent): void {
  if (event.key !== "Tab" || event.defaultPrevented) return;
  const top = stack.at(-1);
  if (top === undefined) return;
  const controls = focusableIn(top);
  const active = document.activeElement;
  if (controls.length === 0) {
    event.preventDefault();
    top.focus();
    return;
  }
  const first = controls[0]!;
  const last = controls.at(-1)!;
  const inside = active instanceof Node && top.contains(active);
  if (!inside || (event.shiftKey && (active === first || active === top)) || (!event.shiftKey && active === last)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

/**
 * Traps the focus in `panel` until the returned function is called, which
 * also gives the focus back to the element that had it when the trap began
 * (when that element is still on the page). The panel takes the focus unless
 * something inside it already has it.
 */
export function trapFocus(panel: HTMLElement): () => void {
  const opener = document.activeElement;
  if (stack.length === 0) document.addEventListener("keydown", onTab, true);
  stack.push(panel);
  if (!panel.contains(document.activeElement)) panel.focus();
  return () => {
    const index = stack.lastIndexOf(panel);
    if (index >= 0) stack.splice(index, 1);
    if (stack.length === 0) document.removeEventListener("keydown", onTab, true);
    if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) opener.focus();
  };
}
