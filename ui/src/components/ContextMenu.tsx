/**
 * A menu at a window position, above dialogs and toasts. It closes on a press
 * outside it, on Escape and when the window loses the focus; a chosen item
 * first closes the menu and then runs. The first item takes the focus, the
 * arrow keys move between items, and the focus goes back to the opener.
 */
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { placeMenu } from "./menuPosition";

export interface MenuItem {
  label: ReactNode;
  icon?: ReactNode;
  danger?: boolean;
  /** Draws a line above the item. */
  separator?: boolean;
  onClick: () => void;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  items: readonly MenuItem[];
  onClose: () => void;
  /** The control that opened the menu: a press on it is left to that control, which toggles the menu. */
  opener?: RefObject<Element | null>;
}

export function ContextMenu({ x, y, items, onClose, opener }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const element = ref.current;
    if (element === null) return;
    const { width, height } = element.getBoundingClientRect();
    setPlace(placeMenu(x, y, { width, height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, items.length]);

  /** Puts the focus back on the control that opened the menu, for the keyboard's sake. */
  const returnFocus = useCallback(() => {
    const element = opener?.current;
    if (element instanceof HTMLElement) element.focus();
  }, [opener]);

  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, []);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (opener?.current?.contains(target) === true) return;
      if (ref.current !== null && !ref.current.contains(target)) close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      returnFocus();
      close.current();
    };
    const onBlur = () => close.current();
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, [opener, returnFocus]);

  /** Arrow keys, Home and End move between the items. */
  const onMenuKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const index = items.indexOf(document.activeElement as HTMLElement);
    const next = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: items.length - 1 }[event.key];
    if (next === undefined || items.length === 0) return;
    event.preventDefault();
    items[(next + items.length) % items.length]?.focus();
  };

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place.left, top: place.top }}
      onContextMenu={(event) => event.preventDefault()}
      onKeyDown={onMenuKey}
    >
      {items.map((item, index) => (
        <div key={index}>
          {item.separator === true && <div className="context-menu-separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={item.danger === true ? "context-menu-item danger" : "context-menu-item"}
            onClick={() => {
              returnFocus();
              onClose();
              item.onClick();
            }}
          >
            <span className="context-menu-icon">{item.icon}</span>
            <span>{item.label}</span>
          </button>
        </div>
      ))}
    </div>
  );
}
