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
  const frame = async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const rowsInPage = () => [...reply.querySelectorAll("[data-row]")];
  // Whether the rows in the page reach from the top to the bottom of the part
  // of the reply in view.
  const covered = (rows) => {
    const view = box.getBoundingClientRect();
    const whole = reply.getBoundingClientRect();
    const top = Math.max(view.top, whole.top);
    const bottom = Math.min(view.bottom, whole.bottom);
    if (bottom <= top) return true;
    let lo = Infinity;
    let hi = -Infinity;
    for (const row of rows) {
      const place = row.getBoundingClientRect();
      if (place.height === 0) continue;
      lo = Math.min(lo, place.top);
      hi = Math.max(hi, place.bottom);
    }
    return lo <= top + 1 && hi >= bottom - 1;
  };
  // The page reads the new view when it scrolls and puts the rows it needs in
  // at a later task; rows put in take their real heights, which may ask for
  // others, so on a busy machine that can take more than a frame or two. Wait
  // until the rows in the page cover the view and stayed the same for a frame,
  // a few seconds at most: rows that never come are what this read shows.
  const deadline = performance.now() + 150_000;
  const settle = async () => {
    const until = Math.min(performance.now() + 3_000, deadline);
    let last = null;
    for (let i = 0; ; i++) {
      await frame();
      const rows = rowsInPage();
      const now = rows.map((row) => row.dataset.row).join(",");
      if ((i >= 1 && now === last && covered(rows)) || performance.now() > until) return;
      last = now;
    }
  };
  const collect = () => {
    for (const row of rowsInPage()) texts.set(Number(row.dataset.row), row.textContent);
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
