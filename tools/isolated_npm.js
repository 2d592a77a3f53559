'use strict';
// npm as a new machine runs it, for the tests that pack and install packages:
// a cache of its own inside `folder` (empty at first) and no user configuration,
// so that no test leans on what earlier installs left in the user's npm cache or
// on ~/.npmrc. What the cache lacks (a package's pinned dependencies) comes from
// the registry the machine's global npm configuration names.
const fs = require('node:fs');
const path = require('node:path');

/** The environment for npm commands that keep their state in `folder`. */
function isolatedNpmEnvironment(folder) {
  const userConfig = path.join(folder, 'npmrc');
  fs.writeFileSync(userConfig, '');
  return {
    ...process.env,
    npm_config_cache: path.join(folder, 'npm-cache'),
    npm_config_userconfig: userConfig,
    npm_config_update_notifier: 'false',
  };
}

module.exports = { isolatedNpmEnvironment };
