#!/usr/bin/env node
'use strict';
// In a source checkout: installs the Node packages that a folder of ours needs
// to build and test (node-addon-api's headers; the WebSocket library and the
// browser driver), as its lock file pins them, unless exactly those are
// installed already; npm ci would rewrite the headers and make every build
// compile the addon again. Run by the CMake configure step.
//   node tools/node/install_locked_packages.js PACKAGE_DIR
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageDir = path.resolve(process.argv[2]);
const packagesOf = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8')).packages;
  } catch {
    return null;
  }
};
const locked = packagesOf(path.join(packageDir, 'package-lock.json'));
const installed = packagesOf(path.join(packageDir, 'node_modules', '.package-lock.json'));
if (locked) delete locked[''];
if (locked && installed && JSON.stringify(locked) === JSON.stringify(installed)) process.exit(0);

console.log(`installing the pinned Node packages of ${packageDir} (npm ci)`);
const result = spawnSync('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd: packageDir, stdio: 'inherit' });
if (result.error) console.error(`npm could not start: ${result.error.message}`);
process.exit(result.status === 0 ? 0 : 1);
