/** Where a context menu goes so that it stays inside the window. */

const MENU_EDGE = 4;

export interface MenuPlacement {
  left: number;
  top: number;
}

/**
 * Moves the menu left or up when it would pass the right or bottom edge, so
 * that it ends `MENU_EDGE` pixels inside; it never starts closer than that to
 * the left or top edge.
 */
export function placeMenu(
  x: number,
  y: number,
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): MenuPlacement {
  let left = x;
  let top = y;
  if (left + menu.width > viewport.width - MENU_EDGE) left = viewport.width - MENU_EDGE - menu.width;
  if (top + menu.height > viewport.height - MENU_EDGE) top = viewport.height - MENU_EDGE - menu.height;
  return { left: Math.max(MENU_EDGE, left), top: Math.max(MENU_EDGE, top) };
}
