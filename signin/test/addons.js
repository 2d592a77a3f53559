'use strict';
// Loads the built idbridge addon and the stand-in platform's control addon,
// through the package's test kit; and what the tests share for waiting.
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadStandIn } = require('../lib/testing');

const buildDir = path.resolve(process.env.IDBRIDGE_BUILD_DIR || path.join(__dirname, '..', '..', 'build', 'signin'));

/**
 * Runs `body` in a fresh node process that has `idbridge` and `platform` in
 * scope, for what only a whole process shows (exit, event loop, workers).
 */
function runScript(body, timeoutMs = 60000) {
  const script = `'use strict';
    const { idbridge, platform } = require(${JSON.stringify(__filename)});
    const { signInWithApple } = idbridge;
    ${body}`;
  return spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, IDBRIDGE_BUILD_DIR: buildDir },
    timeout: timeoutMs,
    encoding: 'utf8',
  });
}

const kit = loadStandIn(buildDir);

// Resolves once `condition()` holds; a ceiling that only a hang reaches. Its
// timer also keeps the event loop alive while an answer is on its way.
async function until(condition) {
  const ceiling = Date.now() + 60000;
  while (!condition()) {
    if (Date.now() > ceiling) throw new Error('the condition never held');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

module.exports = {
  idbridge: require(kit.addonPath),
  platform: kit.control,
  kit,
  buildDir,
  runScript,
  until,
};
