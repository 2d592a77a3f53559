'use strict';
// npm as a new machine runs it, for the tests that pack and install packages:
// a cache of its own inside `folder` (empty at first) and no user configuration,
// so that no test leans on what earlier installs left in the user's npm cache or
// on ~/.npmrc. What the cache lacks (a package's pinned dependencies) comes from
// the registry the machine's global npm configuration names.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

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

/**
 * Puts the pinned dependencies of the package at `packageDir` into the cache of
 * `environment` (from the registry), so that the package's tarball then
 * installs with --offline, as it would on a machine whose only way to the
 * registry is its cache.
 */
function cacheDependencies(environment, packageDir) {
  const { dependencies = {} } = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  for (const [name, version] of Object.entries(dependencies)) {
    execFileSync('npm', ['cache', 'add', `${name}@${version}`, '--loglevel=error'], { env: environment, stdio: 'ignore' });
  }
}

module.exports = { isolatedNpmEnvironment, cacheDependencies };
