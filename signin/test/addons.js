'use strict';
// Loads the built idbridge addon and the stand-in platform's control addon,
// through the package's test kit; and the wait the tests share.
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadStandIn } = require('../lib/testing');
const { until } = require('../../tools/node/until');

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

// The kit's own tests run on the native stand-in, and again on the JavaScript one (IDBRIDGE_KIT=javascript).
const kit = loadStandIn(process.env.IDBRIDGE_KIT === 'javascript' ? 'javascript' : buildDir);

module.exports = {
  idbridge: require(kit.addonPath),
  platform: kit.control,
  kit,
  buildDir,
  runScript,
  until,
};
