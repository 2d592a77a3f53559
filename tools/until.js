'use strict';
// For the JavaScript tests: wait for the event a test needs, not for a time.

/**
 * Resolves once `condition()` (which may return a promise) holds, polling; a
 * ceiling that only a hang reaches. Its timer also keeps the event loop alive
 * while an answer is on its way.
 */
async function until(condition, what = 'the condition', ceilingMs = 300000) {
  const ceiling = Date.now() + ceilingMs;
  while (!(await condition())) {
    if (Date.now() > ceiling) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

module.exports = { until };
