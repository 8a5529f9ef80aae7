/**
 * The splash screen of the page: it is drawn by the page itself before any
 * script runs; this module fills in its texts and fades it out once the
 * application has shown itself.
 */

/** The splash stays at least this long after the bundle started, so it never just flickers. */
export const SPLASH_MIN_MS = 900;
/** Removal happens at the end of the fade, or after this long if no transition end arrives. */
const SPLASH_REMOVE_MS = 600;

export function splashDelay(startedAt: number, now: number): number {
  return Math.max(0, SPLASH_MIN_MS - (now - startedAt));
}

export function setSplashText(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element !== null) element.textContent = text;
}

/** Ends the splash once; later calls, or a splash already gone, change nothing. */
export function finishSplash(startedAt: number, readyText: string): void {
  const splash = document.getElementById("splash");
  if (splash === null || splash.classList.contains("done") || splash.dataset["ending"] === "1") return;
  splash.dataset["ending"] = "1";
  setSplashText("splash-status", readyText);
  setTimeout(
    () => {
      splash.classList.add("done");
      const remove = () => splash.remove();
      splash.addEventListener("transitionend", remove, { once: true });
      setTimeout(remove, SPLASH_REMOVE_MS);
    },
    splashDelay(startedAt, performance.now()),
  );
}
