import { expect, type Locator, type Page, test } from "@playwright/test";

import { clusterMessages } from "../src/features/cluster/messages";
import { commonMessages } from "../src/i18n/messages/common";
import { sidewaysTrouble } from "./layout";
import { activePane, pageOverStandin } from "./standin";

// The replica set's members over the monitoring stand-in (three recorded
// members): in a 960 px window one card per member, every field inside its
// card; in a 1440 px window the table, within its panel. In each language.

const LANGUAGES = [
  { code: "en", option: "English" },
  { code: "pt", option: "Português" },
  { code: "es", option: "Español" },
  { code: "zh", option: "中文（简体）" },
] as const;

/** The parts of the members' cards (labels, values and what the values hold) that stick out of their card. */
function outsideTheirCard(view: Locator) {
  return view.getByTestId("cluster-member-cards").evaluate((list) => {
    const found: string[] = [];
    for (const card of list.querySelectorAll("[data-testid=member-card]")) {
      const box = card.getBoundingClientRect();
      for (const part of card.querySelectorAll("dt, dd, dd *")) {
        const r = part.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const inside =
          r.left >= box.left - 0.5 &&
          r.right <= box.right + 0.5 &&
          r.top >= box.top - 0.5 &&
          r.bottom <= box.bottom + 0.5;
        if (!inside || part.scrollWidth > part.clientWidth + 1) {
          found.push(`${card.getAttribute("aria-label")}: ${part.tagName.toLowerCase()} "${part.textContent}"`);
        }
      }
      if (box.right > window.innerWidth + 0.5) found.push(`${card.getAttribute("aria-label")}: the card`);
    }
    return found;
  });
}

async function pickLanguage(page: Page, from: string, to: (typeof LANGUAGES)[number]) {
  await page.getByRole("button", { name: commonMessages[from as "en"]["status.language"] }).click();
  await page.getByRole("option", { name: to.option }).click();
}

test.describe.serial("the replica set's members in a narrow and a wide window", () => {
  const opened = pageOverStandin("replica");

  test("cards at 960 px and the table at 1440 px, in every language", async ({}, info) => {
    const page = opened();
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.locator(".nav-conn-name").first().click();
    const view = activePane(page).getByTestId("cluster-view");
    let from = "en";
    for (const language of LANGUAGES) {
      if (language.code !== from) await pickLanguage(page, from, language);
      from = language.code;
      const labels = clusterMessages[language.code];

      await page.setViewportSize({ width: 960, height: 600 });
      const cards = view.getByTestId("member-card");
      await expect(cards).toHaveCount(3, { timeout: 15_000 });
      await expect(view.getByTestId("cluster-members")).toHaveCount(0);
      for (const card of await cards.all()) {
        await expect(card.locator("dt")).toHaveText([
          labels["cluster.col.member"],
          labels["cluster.col.state"],
          labels["cluster.col.health"],
          labels["cluster.col.uptime"],
          labels["cluster.col.optime"],
          labels["cluster.col.lag"],
          labels["cluster.col.heartbeat"],
          labels["cluster.col.ping"],
          labels["cluster.col.syncSource"],
          labels["cluster.col.config"],
          labels["cluster.col.election"],
        ]);
      }
      await expect(cards.nth(1).getByTestId("member-lag")).toHaveText("3s");
      await page.screenshot({ path: info.outputPath(`members-960-${language.code}.png`) });
      expect(await outsideTheirCard(view), `${language.code} at 960 px`).toEqual([]);
      expect(await sidewaysTrouble(view), `${language.code} at 960 px`).toEqual([]);
      if (language.code === "en") {
        // With the copilot's panel open beside the view, what is left for it is narrower still.
        await page.keyboard.press("Control+I");
        await expect(page.getByTestId("copilot-panel")).toBeVisible();
        await page.screenshot({ path: info.outputPath("members-960-copilot.png") });
        expect(await outsideTheirCard(view), "beside the copilot").toEqual([]);
        expect(await sidewaysTrouble(view.getByTestId("cluster-repl")), "beside the copilot").toEqual([]);
        await page.keyboard.press("Control+I");
        await expect(page.getByTestId("copilot-panel")).toHaveCount(0);
      }

      await page.setViewportSize({ width: 1440, height: 900 });
      const table = view.getByTestId("cluster-members");
      await expect(table.locator("tbody tr")).toHaveCount(3);
      await expect(cards).toHaveCount(0);
      await expect(table.locator("th").first()).toHaveText(labels["cluster.col.member"]);
      await page.screenshot({ path: info.outputPath(`members-1440-${language.code}.png`) });
      expect(await sidewaysTrouble(view), `${language.code} at 1440 px`).toEqual([]);
      const beyond = await table.evaluate((el) => {
        const panel = el.closest("[data-testid=cluster-repl]")!.getBoundingClientRect();
        return el.getBoundingClientRect().right - panel.right;
      });
      expect(beyond, `${language.code}: the table's right edge beyond its panel's`).toBeLessThanOrEqual(0);
    }
    await pickLanguage(page, from, LANGUAGES[0]);
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
