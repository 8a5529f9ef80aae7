import { expect, type Page, test } from "@playwright/test";

import { server } from "./server";

// The screens as a user sees them in a small window (960 by 600), in English
// and in Chinese: nothing cut or running out of its box, dialogs that keep
// the keyboard, and the way in and out of a connection. Screenshots of each
// step are kept under test-results/ for a person to look at.

function testServerUri(): string {
  const uri = process.env["MOSSGATE_TEST_URI"];
  if (!uri) throw new Error("MOSSGATE_TEST_URI is not set: start the test server (scripts/test-server start)");
  return uri;
}

/** Elements whose text runs out of their box (ellipsised text aside), and a page that scrolls sideways. */
function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const selector = "button, h1, h2, p, label, .labelled-field-label, .labelled-field-hint, .modal-body, .toast";
    for (const element of document.querySelectorAll<HTMLElement>(selector)) {
      if (getComputedStyle(element).textOverflow === "ellipsis" || element.clientWidth === 0) continue;
      if (element.scrollWidth > element.clientWidth + 1) {
        found.push(`${element.tagName.toLowerCase()}.${element.className}: ${element.textContent?.slice(0, 40)}`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth) found.push("the page scrolls sideways");
    return found;
  });
}

/** Presses Tab until `target` has the focus; fails after `limit` presses. */
async function tabTo(page: Page, target: ReturnType<Page["locator"]>, limit = 40) {
  for (let i = 0; i < limit; i++) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error("Tab never reached the control");
}

for (const [lang, locale] of [
  ["en", "en-US"],
  ["zh", "zh-CN"],
] as const) {
  test.describe(`screens at 960x600 in ${lang}`, () => {
    test.use({ viewport: { width: 960, height: 600 }, locale });

    test("connect screen, saved connection, dialogs and the connected frame", async ({ page }, testInfo) => {
      const shot = (name: string) => page.screenshot({ path: testInfo.outputPath(`${lang}-${name}.png`) });
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(server().pageUrl);
      await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
      await expect(page.locator("html")).toHaveAttribute("lang", locale);
      const screen = page.getByTestId("connect-screen");
      await expect(screen).toBeVisible();
      await shot("connect");
      expect(await overflowing(page)).toEqual([]);

      // A saved connection without a password (no vault needed).
      const name = `${lang}: 本机 test server`;
      await screen.getByRole("textbox").first().fill(name);
      await screen.locator("textarea").fill(testServerUri());
      await screen.locator(".connect-form-actions .btn").nth(1).click();
      const row = page.locator(".saved-row").filter({ hasText: name });
      await expect(row).toHaveCount(1);
      await shot("saved");
      expect(await overflowing(page)).toEqual([]);

      // The vault dialog (whatever the vault's state, the last item of its menu opens it).
      await page.locator("[data-vault-status]").click();
      await page.getByRole("menuitem").last().click();
      const vault = page.getByTestId("vault-dialog");
      await expect(vault).toBeVisible();
      await shot("vault-dialog");
      expect(await overflowing(page)).toEqual([]);
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press("Tab");
        expect(await vault.evaluate((dialog) => dialog.contains(document.activeElement))).toBe(true);
      }
      await page.keyboard.press("Escape");
      await expect(vault).toHaveCount(0);

      // The about box wraps its text inside the dialog and gives the focus back to its button.
      const aboutButton = page.getByTestId("about-button");
      await aboutButton.click();
      const about = page.getByTestId("about-box");
      await expect(about.locator(".about-version")).toBeVisible();
      await shot("about");
      expect(await overflowing(page)).toEqual([]);
      const description = about.locator(".about-description");
      expect((await description.boundingBox())!.height).toBeGreaterThan(30); // more than one line
      await page.keyboard.press("Escape");
      await expect(aboutButton).toBeFocused();

      // Connect, then back to the connect screen, back again, and disconnect.
      await row.locator(".saved-row-connect").click();
      const panel = page.getByTestId("navigator");
      await expect(panel).toContainText(name);
      await expect(screen).toHaveCount(0);
      await shot("connected");
      expect(await overflowing(page)).toEqual([]);
      await panel.locator(".nav-header .btn").click();
      await expect(screen).toBeVisible();
      await shot("connected-connect-screen");
      await screen.locator(".connect-form-header .btn").click();
      await expect(screen).toHaveCount(0);
      await panel.locator(".nav-conn-row").hover();
      await panel.locator(".nav-conn-row .icon-btn-danger").click();
      await expect(screen).toBeVisible();
      await expect(panel).toHaveCount(0);

      // The saved connection goes with the keyboard alone.
      const remove = row.locator(".saved-row-hover .icon-btn-danger");
      await page.locator("body").click({ position: { x: 600, y: 590 } });
      await tabTo(page, remove);
      await expect(remove).toBeVisible();
      expect((await row.locator(".saved-row-hover").boundingBox())!.width).toBeGreaterThan(40);
      await shot("remove-focused");
      await page.keyboard.press("Enter");
      const confirm = page.getByTestId("confirm-dialog");
      await expect(confirm).toBeVisible();
      await shot("remove-confirm");
      await page.keyboard.press("Enter");
      await expect(row).toHaveCount(0);
      expect(errors).toEqual([]);
    });
  });
}
