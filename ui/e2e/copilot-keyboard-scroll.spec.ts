import { expect, type Page, test } from "@playwright/test";

import { openCopilot, startModel } from "./copilot-model";
import { openWorkPage } from "./page-bridge";

// While a long answer streams, the user scrolls the conversation with the
// keyboard (the pointer clicked into the answer, the focus on the page), and
// a script scrolls it: the view stays where they put it as the answer grows.
// Back at the end in one press of End (or one scroll to it by script), it
// follows the end again. The model server sends the answer in batches, each
// only when the test lets it, so nothing here races the stream.

/** Paragraphs of numbered words. */
function paragraphs(count: number, from: { word: number }): string {
  const out: string[] = [];
  for (let p = 0; p < count; p++) out.push(Array.from({ length: 40 }, () => `w${from.word++}`).join(" "));
  return `${out.join("\n\n")}\n\n`;
}

/** A gate the model server waits at between batches: each `release` lets one batch through. */
function gate() {
  const waiting: (() => void)[] = [];
  let open = 0;
  return {
    pass: () =>
      new Promise<void>((resolve) => {
        if (open > 0) {
          open -= 1;
          resolve();
        } else waiting.push(resolve);
      }),
    release: () => {
      const next = waiting.shift();
      if (next === undefined) open += 1;
      else next();
    },
  };
}

const view = (page: Page) =>
  page.evaluate(() => {
    const box = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
    return {
      fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
      top: box.scrollTop,
      height: box.scrollHeight,
    };
  });

/** A few frames, after which a jump that the page's layout of new text set off has been made. */
const frames = (page: Page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 6; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });

/** Waits until the view and the answer's height stand still over a few frames. */
const settled = (page: Page) =>
  expect
    .poll(async () => {
      const before = await view(page);
      await frames(page);
      const now = await view(page);
      return now.top === before.top && now.height === before.height;
    })
    .toBe(true);

test("the keyboard and a script scroll a streaming answer away from its end, and End follows it again", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const from = { word: 0 };
  const batches = gate();
  const BATCHES = 5;
  const model = await startModel(async (write) => {
    await write(paragraphs(150, from));
    for (let batch = 0; batch < BATCHES; batch++) {
      await batches.pass();
      // More than a group of rows: the answer's height grows whether its end is in the page or not.
      await write(paragraphs(70, from));
    }
    await batches.pass();
  });
  const { page, errors } = await openWorkPage(browser, { width: 1280, height: 800 });
  try {
    const { panel, field } = await openCopilot(page, model.url);
    await field.fill("Write a long answer");
    await field.press("Enter");
    await expect(panel.getByText("w5999", { exact: false }).last()).toBeInViewport({ timeout: 30_000 });
    await expect.poll(async () => (await view(page)).fromEnd).toBeLessThan(60);

    /** Lets the next batch through and waits until the answer grew by it. */
    const more = async () => {
      const before = (await view(page)).height;
      batches.release();
      await expect.poll(async () => (await view(page)).height, { timeout: 30_000 }).toBeGreaterThan(before + 500);
      await frames(page);
    };

    // The pointer clicks into the answer: the focus leaves the message field for the page.
    const box = await panel.getByTestId("copilot-conversation").boundingBox();
    await page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2);
    await expect(field).not.toBeFocused();

    await page.keyboard.press("PageUp");
    await expect.poll(async () => (await view(page)).fromEnd).toBeGreaterThan(200);
    await more();
    expect((await view(page)).fromEnd).toBeGreaterThan(200);

    await page.keyboard.press("Home");
    await expect.poll(async () => (await view(page)).top).toBeLessThan(5);
    await more();
    expect((await view(page)).top).toBeLessThan(5);

    // End reaches the end in one press, though parts of the answer never laid
    // out (they came while the view was at the top) take their real heights
    // on the way and move the end further.
    await page.keyboard.press("End");
    await settled(page);
    expect((await view(page)).fromEnd).toBeLessThan(60);
    await more();
    await expect.poll(async () => (await view(page)).fromEnd).toBeLessThan(60);

    // A script scrolls it up: that is the user's too.
    await page.evaluate(() => {
      const conversation = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
      conversation.scrollTop -= 1_000;
    });
    await expect.poll(async () => (await view(page)).fromEnd).toBeGreaterThan(900);
    await more();
    expect((await view(page)).fromEnd).toBeGreaterThan(900);

    // From the start again, a script's one scroll to the end reaches it too.
    await page.keyboard.press("Home");
    await expect.poll(async () => (await view(page)).top).toBeLessThan(5);
    await more();
    await page.evaluate(() => {
      const conversation = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
      conversation.scrollTop = conversation.scrollHeight;
    });
    await settled(page);
    expect((await view(page)).fromEnd).toBeLessThan(60);

    batches.release();
    await expect(panel.getByTestId("copilot-busy")).toHaveCount(0, { timeout: 30_000 });
    expect(errors).toEqual([]);
  } finally {
    await page.context().close();
    await model.close();
  }
});
