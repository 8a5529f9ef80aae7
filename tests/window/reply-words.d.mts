/** The types of reply-words.mjs, for the Chromium specs and benchmarks that use it. */
export function replyWordsInPage(share?: number): Promise<{ words: number; inOrder: boolean; steps: number }>;
