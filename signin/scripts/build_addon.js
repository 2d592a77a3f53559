#!/usr/bin/env node
'use strict';
// Builds the addon from source with CMake.
//   build_addon.js install    npm's install hook: builds into build/Release only where no
//                             prebuilt binary fits, or when asked (npm install --build-from-source).
//                             Off macOS there is nothing to build unless asked.
//   build_addon.js prebuild   builds the binary shipped for this platform into
//                             prebuilds/<platform>-<arch>/ (on macOS one binary for both architectures).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const nodeGypBuild = require('node-gyp-build');

const packageDir = path.join(__dirname, '..');

function fail(message) {
  console.error(`idbridge: ${message}`);
  process.exit(1);
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  if (result.error) {
    fail(result.error.code === 'ENOENT'
      ? `building from source needs ${command} (on macOS with Xcode's command line tools): it was not found`
      : `${command} could not start: ${result.error.message}`);
  }
  if (result.status !== 0) fail(`${command} ${args[0]} failed (exit status ${result.status})`);
}

function headersOf(name) {
  return path.dirname(require.resolve(`${name}/package.json`, { paths: [packageDir] }));
}

/** The compilers the build runs at once: `jobs` (JOBS, a whole number from 1 to 9999) when given, else every core. */
function buildJobs(jobs) {
  if (jobs === undefined || jobs === '') {
    return typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  }
  if (!/^[1-9][0-9]{0,3}$/.test(jobs)) {
    fail(`JOBS must be a whole number from 1 to 9999 (the compilers the build runs at once), not ${JSON.stringify(jobs)}`);
  }
  return Number(jobs);
}

/** Builds the addon and copies it (with the libraries it loads from beside itself) as `outputDir/addonName`. */
function build(outputDir, addonName, cmakeArguments) {
  const jobs = buildJobs(process.env.JOBS);
  const cmakeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'idbridge-build-'));
  try {
    run('cmake', ['-S', packageDir, '-B', cmakeDir, '-DCMAKE_BUILD_TYPE=Release', '-DIDBRIDGE_TESTS=OFF',
      `-DNODE_ADDON_API_DIR=${headersOf('node-addon-api')}`,
      `-DNODE_API_HEADERS_DIR=${path.join(headersOf('node-api-headers'), 'include')}`, ...cmakeArguments]);
    run('cmake', ['--build', cmakeDir, '--parallel', String(jobs)]);
    fs.mkdirSync(outputDir, { recursive: true });
    fs.copyFileSync(path.join(cmakeDir, 'idbridge.node'), path.join(outputDir, addonName));
    // Off macOS the addon runs over the stand-in platform library, found beside
    // it, with the control addon that the test kit drives it through.
    for (const file of ['libsignin_platform.so', 'stand_in_control.node']) {
      if (fs.existsSync(path.join(cmakeDir, file))) fs.copyFileSync(path.join(cmakeDir, file), path.join(outputDir, file));
    }
  } finally {
    fs.rmSync(cmakeDir, { recursive: true, force: true });
  }
}

function fittingBinary() {
  try {
    return nodeGypBuild.path(packageDir);
  } catch {
    return null;
  }
}

function install() {
  if (process.env.npm_config_build_from_source !== 'true') {
    if (process.platform !== 'darwin' || fittingBinary()) return;
  }
  build(path.join(packageDir, 'build', 'Release'), 'idbridge.node', []);
}

function prebuild() {
  const universal = process.platform === 'darwin';
  const tuple = universal ? 'darwin-x64+arm64' : `${process.platform}-${process.arch}`;
  // Node-API is one ABI across Node versions and Electron: one binary per platform and architecture.
  build(path.join(packageDir, 'prebuilds', tuple), 'idbridge.napi.node',
    universal ? ['-DCMAKE_OSX_ARCHITECTURES=arm64;x86_64'] : []);
  // node-addon-api's C++ wrapper is compiled into the binary: its licence goes with it.
  fs.writeFileSync(path.join(packageDir, 'prebuilds', 'THIRD_PARTY_NOTICES'),
    `node-addon-api (compiled into the binaries below this folder):\n\n${
      fs.readFileSync(path.join(headersOf('node-addon-api'), 'LICENSE.md'), 'utf8')}`);
}

const modes = { install, prebuild };
const mode = modes[process.argv[2]];
if (!mode) fail('usage: build_addon.js install|prebuild');
mode();
