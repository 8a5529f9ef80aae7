/**
 * Run in the page (its source is sent as it is, so it refers to nothing
 * outside itself): reads the conversation's first copilot reply (the long
 * answer of a chat of its own; a failure may follow it) as a user scrolling
 * through it sees it. The conversation is scrolled from its top to its end,
 * `share` of its view's height a step, and the text of each of the reply's
 * rows (a paragraph, a list, a code block's lines) is kept while the row is in
 * the page. The reply keeps only the rows near the view in the page, so a word
 * counts only if it was shown somewhere on the way. Says how many words `w0`,
 * `w1`, … were read and whether they came in that order, each once. The view
 * is left at the end, following it again.
 * With `cut`, the reply may end inside a word (an answer the answer's cap
 * cut): a last word that is the start of the next one counts as in order.
 *
 * @param {number} [share] the step, in views; 1 checks every row in view.
 * @param {boolean} [cut] whether the reply may end inside a word.
 * @returns {Promise<{ words: number, inOrder: boolean, steps: number }>}
 */
export async function replyWordsInPage(share = 1, cut = false) {
  const box = document.querySelector("[data-testid=copilot-conversation]");
  const reply = box.querySelector("[data-testid=copilot-reply] .copilot-md");
  const texts = new Map();
  const scrollTo = (top) => {
    box.scrollTop = top;
  };
  // The page reads the new view when it scrolls, and puts the groups in at its next task.
  const settle = async () => {
    for (let i = 0; i < 2; i++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  const collect = () => {
    for (const row of reply.querySelectorAll("[data-row]")) texts.set(Number(row.dataset.row), row.textContent);
  };
  let steps = 0;
  scrollTo(0);
  await settle();
  for (;;) {
    collect();
    steps += 1;
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
    scrollTo(box.scrollTop + Math.max(1, Math.floor(box.clientHeight * share)));
    await settle();
  }
  scrollTo(box.scrollHeight);
  await settle();
  const text = [...texts]
    .sort((a, b) => a[0] - b[0])
    .map((entry) => entry[1])
    .join(" ");
  const seen = text.match(/w\d+/g) || [];
  let inOrder = true;
  for (let i = 0; inOrder && i < seen.length; i++) {
    inOrder = seen[i] === `w${i}` || (cut && i === seen.length - 1 && `w${i}`.startsWith(seen[i]));
  }
  return { words: seen.length, inOrder, steps };
}
