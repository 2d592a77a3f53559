'use strict';
// For the JavaScript tests: wait for the event a test needs, not for a time.

/**
 * Resolves once `condition()` (which may return a promise) holds, polling; past
 * `ceilingMs` (a minute unless told: far beyond what a local event takes on a
 * loaded machine) it fails naming `what` did not happen. Its timer also keeps
 * the event loop alive while an answer is on its way.
 */
async function until(condition, what = 'the condition', ceilingMs = 60000) {
  const ceiling = Date.now() + ceilingMs;
  while (!(await condition())) {
    if (Date.now() > ceiling) throw new Error(`${what} did not happen within ${ceilingMs / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/**
 * `promise`'s outcome, or a rejection saying that `what` did not happen within
 * `ms`: a test that waits for an event a fault can prevent fails at once, and
 * says which.
 */
async function within(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms / 1000} s`)), ms);
  });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

module.exports = { until, within };
