/**
 * A menu at a window position, above dialogs and toasts. It closes on a press
 * outside it, on Escape and when the window loses the focus; a chosen item
 * first closes the menu and then runs.
 */
import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";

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

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (opener?.current?.contains(target) === true) return;
      if (ref.current !== null && !ref.current.contains(target)) close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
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
  }, [opener]);

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place.left, top: place.top }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item, index) => (
        <div key={index}>
          {item.separator === true && <div className="context-menu-separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={item.danger === true ? "context-menu-item danger" : "context-menu-item"}
            onClick={() => {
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
