import type { Locator } from "@playwright/test";

// The boxes inside `root` that scroll sideways (their content is wider than
// they are), and the visible ones that stick out of the window on the right.
export async function sidewaysTrouble(root: Locator) {
  return root.evaluate((element) => {
    const found: string[] = [];
    const name = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
    for (const el of [element, ...element.querySelectorAll("*")]) {
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      if (box.width === 0 || style.visibility === "hidden") continue;
      if (["auto", "scroll"].includes(style.overflowX) && el.scrollWidth > el.clientWidth + 1) {
        found.push(`scrolls: ${name(el)}`);
      }
      if (box.right > window.innerWidth + 1) found.push(`cut: ${name(el)}`);
    }
    return found;
  });
}
