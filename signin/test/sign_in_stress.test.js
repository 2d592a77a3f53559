'use strict';
// Many sign-ins with random outcomes and delays, several in flight at once:
// every outcome reaches its own callback exactly once, and neither the
// platform's live objects nor the process's memory grow with the count.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { idbridge, platform } = require('./addons');

const total = Number(process.env.SIGN_IN_STRESS_COUNT || 10000);
const inFlight = 8;

function randomOutcome(i) {
  const r = Math.random();
  const delayMs = Math.floor(Math.random() * 4);
  if (r < 0.4) return { kind: 'failure', errorCode: -i, errorDescription: `failure ${i}`, delayMs, tag: `failure ${i}` };
  return { kind: 'success', email: `user${i}@example.com`, identityToken: `t${i}`, authorizationCode: `c${i}`, delayMs,
           tag: `user${i}@example.com` };
}

// Resident memory after a full collection where node allows one (--expose-gc),
// so that what is measured is what stays.
function rssMiB() {
  if (global.gc) global.gc();
  return process.memoryUsage().rss / (1 << 20);
}

test(`${total} sign-ins, ${inFlight} in flight, each delivered once to its own callback`, async (t) => {
  platform.reset();
  const view = platform.makeView(true);
  const liveAtStart = platform.liveObjects();
  const calls = new Array(total).fill(0);
  let next = 0;
  let rssAfterWarmUp = 0;

  // The platform answers requests in the order they were made; each request is
  // scripted just before its call, so request i gets outcome i.
  async function worker() {
    while (next < total) {
      const i = next++;
      const outcome = randomOutcome(i);
      platform.scriptNext(outcome);
      const result = await new Promise((resolve) => {
        idbridge.signInWithApple((r) => { calls[i] += 1; resolve(r); }, view.handle);
      });
      assert.equal(result.is_error === 'true' ? result.message : result.email, outcome.tag);
      if (i === Math.floor(total / 5)) rssAfterWarmUp = rssMiB();
    }
  }
  await Promise.all(Array.from({ length: inFlight }, worker));
  // Let late callbacks (there must be none) and releases land.
  await new Promise((resolve) => setTimeout(resolve, 100));

  assert.ok(calls.every((n) => n === 1), 'every callback called exactly once');
  assert.equal(platform.answersInFlight(), 0);
  assert.equal(platform.liveObjects(), liveAtStart, 'no stand-in object outlives its sign-in');
  t.diagnostic(`live stand-in objects: ${liveAtStart} before, ${platform.liveObjects()} after`);
  const rssAtEnd = rssMiB();
  t.diagnostic(`rss: ${rssAfterWarmUp.toFixed(1)} MiB after ${Math.floor(total / 5)} sign-ins, ` +
               `${rssAtEnd.toFixed(1)} MiB after ${total}`);
  // About 0.5 KiB per sign-in stays in the script heap; a sign-in that leaked its
  // native side (the thread-safe function, the handlers, the platform's objects)
  // costs several KiB. With a few hundred sign-ins, under the sanitizers'
  // quarantine or without --expose-gc, resident memory says nothing about leaks.
  const underSanitizer = (process.env.LD_PRELOAD || '').includes('asan');
  if (global.gc && !underSanitizer && total >= 5000) {
    const perSignInKiB = ((rssAtEnd - rssAfterWarmUp) * 1024) / (total - Math.floor(total / 5));
    assert.ok(perSignInKiB < 2, `resident memory grew ${perSignInKiB.toFixed(2)} KiB per sign-in`);
  }
  platform.releaseView(view.handle);
});
