import { expect, test } from "@playwright/test";

import { replyWordsInPage } from "../../tests/window/reply-words.mjs";
import { openCopilot, startModel } from "./copilot-model";
import { openWorkPage } from "./page-bridge";

// A user asks the copilot (a local model server in Ollama's streaming format,
// started by the test) for a long answer: 1.5 MB of Markdown ending in one
// paragraph of 256 KB on a single line, in pieces of 200 characters sent as
// fast as the page's host takes them. While it streams the user types in the
// message field; at the end the view is at its end, and scrolling through the
// answer shows every word in order. The page keeps only the part of the answer
// near the view, however long the answer.

const WORDS_IN_BLOCK = 30;

/** About `bytes` of Markdown and a long last paragraph, its words numbered w0, w1, … in reading order. */
function longAnswer(bytes: number, paragraph: number): { text: string; words: number } {
  const parts: string[] = [];
  let word = 0;
  let size = 0;
  const words = (n: number) => Array.from({ length: n }, () => `w${word++}`).join(" ");
  for (let block = 0; size < bytes; block++) {
    let piece: string;
    if (block % 7 === 2) piece = `\`\`\`js\n${words(8)}\n${words(8)}\n\`\`\``;
    else if (block % 7 === 4) piece = `- **${words(2)}** ${words(6)}\n- _${words(1)}_ ${words(6)}`;
    else if (block % 7 === 6) piece = `### ${words(3)}`;
    else piece = `${words(WORDS_IN_BLOCK)} \`${words(1)}\``;
    parts.push(piece);
    size += piece.length + 2;
  }
  let last = "";
  while (last.length < paragraph) last += `${words(50)} `;
  parts.push(last.trimEnd());
  return { text: parts.join("\n\n"), words: word };
}

test("a long answer streams with the page answering the keyboard, and ends shown whole at the end of the view", async ({
  browser,
}) => {
  test.setTimeout(180_000);
  const { text, words } = longAnswer(1_500_000, 256 * 1024);
  const pieces = text.match(/[\s\S]{1,200}/g)!;
  const model = await startModel(async (write) => {
    for (const piece of pieces) await write(piece);
  });
  const { page, errors } = await openWorkPage(browser, { width: 1280, height: 800 });
  try {
    const { panel, field } = await openCopilot(page, model.url);
    await expect(field).toBeFocused();
    await field.fill("Write a long answer");
    await field.press("Enter");
    await expect(panel.getByTestId("copilot-busy")).toBeVisible();

    // While the answer streams, the message field takes what the user types.
    await expect(panel.getByTestId("copilot-reply")).toBeVisible();
    await field.pressSequentially("next question");
    await expect(field).toHaveValue("next question");
    await expect(panel.getByTestId("copilot-busy")).toBeVisible();

    await expect(panel.getByTestId("copilot-busy")).toHaveCount(0, { timeout: 150_000 });
    const result = await page.evaluate(async () => {
      // The jumps to the end settle within a few frames.
      for (let i = 0; i < 6; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const box = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
      return {
        fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
        groups: document.querySelectorAll("[data-testid=copilot-reply] .copilot-md-group").length,
      };
    });
    expect(result.fromEnd).toBeLessThan(60);
    // Of the answer's groups of rows, only the few near the view are in the page.
    expect(result.groups).toBeGreaterThan(0);
    expect(result.groups).toBeLessThan(40);
    expect(await page.evaluate(replyWordsInPage, 1)).toEqual({ words, inOrder: true, steps: expect.any(Number) });
    // The last words are on screen.
    await expect(panel.getByText(`w${words - 1}`, { exact: false }).last()).toBeInViewport();
    await expect(field).toHaveValue("next question");
    expect(errors).toEqual([]);
  } finally {
    await page.context().close();
    await model.close();
  }
});
