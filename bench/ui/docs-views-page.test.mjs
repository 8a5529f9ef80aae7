// The documents-views benchmark's waits in the page end: on a page whose
// animation frames never come (an engine that draws only when something
// changed), a step fails with a message instead of hanging the benchmark.
//
//   node --test bench/ui/docs-views-page.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { pageBench } from "./docs-views-page.mjs";

/** A page global whose animation frames come only while `frames` is true. */
function fakePage({ frames }) {
  const waiting = [];
  const g = {
    document: { visibilityState: "visible" },
    performance,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    addEventListener() {},
    removeEventListener() {},
    requestAnimationFrame(callback) {
      if (frames) setTimeout(() => callback(performance.now()), 16);
      else waiting.push(callback);
      return waiting.length;
    },
  };
  pageBench(g, 200);
  return g;
}

test("a frame that never comes fails the step with what it waited for", { timeout: 5000 }, async () => {
  const g = fakePage({ frames: false });
  const started = performance.now();
  await assert.rejects(g.__docsBench.frame("the list was drawn"), (failure) => {
    assert.match(failure.message, /no animation frame came in 200 ms while the list was drawn/);
    assert.match(failure.message, /the page is visible, 0 frames seen before/);
    return true;
  });
  assert.ok(performance.now() - started < 1000);
});

test("frames that come answer with their time", { timeout: 5000 }, async () => {
  const g = fakePage({ frames: true });
  const first = await g.__docsBench.frame("a first frame");
  const second = await g.__docsBench.frame("a second frame");
  assert.ok(second > first);
});
