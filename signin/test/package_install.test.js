'use strict';
// The package as a host app gets it: packed, installed into a new project, and
// loaded with require and with import; with a prebuilt binary in the tarball,
// and built from source where none fits, on the npm releases users have.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { buildDir } = require('./addons');
const { isolatedNpmEnvironment } = require('../../tools/node/isolated_npm');
const { pinnedNpm, checkoutNpmVersion, PINNED_NPM } = require('../../tools/node/pinned_npm');

const packageSource = path.join(__dirname, '..');
const tuple = `${process.platform}-${process.arch}`;

function withTemporaryFolder(prefix, body) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  try {
    return body(folder);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// Every npm command runs on a cache of this test file's own, empty at first: the
// installs fetch the package's pinned dependencies from the registry.
const npmState = fs.mkdtempSync(path.join(os.tmpdir(), 'idbridge-npm-'));
process.on('exit', () => fs.rmSync(npmState, { recursive: true, force: true }));
const npmEnvironment = isolatedNpmEnvironment(npmState);

function pack(packageDir, destination) {
  return path.join(destination, execFileSync('npm', ['pack', '--silent', '--pack-destination', destination, packageDir],
    { encoding: 'utf8', env: npmEnvironment }).trim().split('\n').pop());
}

// A new host project with the tarball installed; returns the installed package's folder.
function installInNewProject(project, tarball) {
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
  execFileSync('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error', tarball],
    { cwd: project, timeout: 300000, env: npmEnvironment });
  return path.join(project, 'node_modules', 'idbridge');
}

function runNode(project, args, env = {}) {
  const environment = { ...process.env, IDBRIDGE_ADDON: '', IDBRIDGE_PREBUILD: '', ...env };
  return spawnSync(process.execPath, args, { cwd: project, encoding: 'utf8', env: environment, timeout: 60000 });
}

function output(result) {
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trim();
}

// Node's arguments that print isAvailable() from the package, loaded each way.
const loadBothWays = {
  require: ['-e', "const p = require('idbridge'); console.log(p.isAvailable())"],
  import: ['--input-type=module', '-e', "import { isAvailable } from 'idbridge'; console.log(isAvailable());"],
};

test('packed and installed in a new project, it loads both ways and builds nothing off macOS', () => {
  withTemporaryFolder('idbridge-install-', (project) => {
    const installed = installInNewProject(project, pack(packageSource, project));
    assert.ok(!fs.existsSync(path.join(installed, 'build')), 'nothing is compiled where the package is unsupported');
    assert.equal(output(runNode(project, ['-e',
      "const p = require('idbridge'); console.log(p.isAvailable(), typeof p.signIn, typeof p.SignInError)"])),
    'false function function');
    assert.equal(output(runNode(project, ['--input-type=module', '-e',
      "import { signIn, getCredentialState, isAvailable, signInWithApple, SignInError } from 'idbridge';" +
      'console.log([signIn, getCredentialState, isAvailable, signInWithApple, SignInError].map((f) => typeof f).join());'])),
    'function,function,function,function,function');
    // The server side and the test kit load too: the kit on the JavaScript stand-in, as no native one is built.
    assert.equal(output(runNode(project, ['-e',
      "const s = require('idbridge/server'); console.log(typeof s.verifyIdentityToken, typeof s.createClientSecret)"])),
    'function function');
    assert.equal(output(runNode(project, ['--input-type=module', '-e',
      "import { loadStandIn, createTokenIssuer } from 'idbridge/testing'; const kit = loadStandIn();"
      + "kit.nextAnswer({ kind: 'noCredential' }); const token = await createTokenIssuer().issueIdentityToken({ sub: 'u', audience: 'a' });"
      + "await kit.signIn(kit.createWindowHandle()).catch((e) => console.log(kit.native, e.reason, token.split('.').length));"],
    { IDBRIDGE_STAND_IN: '' })), 'false invalidResponse 3');
    // An addon chosen on purpose (here the stand-in build) is what the installed package uses.
    assert.equal(output(runNode(project, loadBothWays.import, { IDBRIDGE_ADDON: path.join(buildDir, 'idbridge.node') })),
      'true');
    // A chosen folder without a fitting binary says what it looked for and where.
    const missing = runNode(project, loadBothWays.require, { IDBRIDGE_PREBUILD: project });
    assert.notEqual(missing.status, 0);
    assert.match(missing.stderr, new RegExp(`No native build was found for platform=${process.platform} arch=${process.arch}`));
    assert.ok(missing.stderr.includes(`loaded from: ${project}`), missing.stderr);
  });
});

// The tarball as a release makes it: the package's files with a prebuilt binary for this platform.
let prebuiltTarball;
function packWithPrebuild() {
  if (prebuiltTarball) return prebuiltTarball;
  const work = fs.mkdtempSync(path.join(npmState, 'prebuilt-'));
  const staging = path.join(work, 'staging');
  fs.mkdirSync(staging);
  execFileSync('tar', ['-xzf', pack(packageSource, work), '-C', staging, '--strip-components=1']);
  fs.symlinkSync(path.join(packageSource, 'node_modules'), path.join(staging, 'node_modules'));
  execFileSync(process.execPath, [path.join(staging, 'scripts', 'build_addon.js'), 'prebuild'], { timeout: 300000 });
  assert.ok(fs.existsSync(path.join(staging, 'prebuilds', tuple, 'idbridge.napi.node')));
  assert.match(fs.readFileSync(path.join(staging, 'prebuilds', 'THIRD_PARTY_NOTICES'), 'utf8'), /node-addon-api[^]*MIT License/);
  fs.unlinkSync(path.join(staging, 'node_modules'));
  prebuiltTarball = pack(staging, work);
  const listing = execFileSync('tar', ['-tzf', prebuiltTarball], { encoding: 'utf8' });
  assert.ok(listing.includes(`package/prebuilds/${tuple}/idbridge.napi.node`), listing);
  return prebuiltTarball;
}

// The npm of the checkout, and the releases of npm 10 and 11 that users have,
// pinned (once each: the checkout's may be one of them).
const checkoutVersion = checkoutNpmVersion(npmEnvironment);
const npms = [{ version: checkoutVersion, command: ['npm'] },
  ...Object.keys(PINNED_NPM).filter((version) => version !== checkoutVersion)
    .map((version) => ({ version, command: null }))];

function npmCommand(npm) {
  if (!npm.command) npm.command = pinnedNpm(npm.version, path.join(npmState, 'npm'), npmEnvironment);
  return npm.command;
}

// The installs run no install script: what npm 11 does with a dependency's
// script the project has not approved, and what `--ignore-scripts` does on any npm.
for (const npm of npms) {
  test(`npm ${npm.version}: the prebuilt binary loads with no install script run; without one, the failure names the commands that build it, and they do`, () => {
    const [command, ...cli] = npmCommand(npm);
    // npm 11 as a project that enforces its approvals runs it: an unapproved script fails the command.
    const environment = Number(npm.version.split('.')[0]) >= 11 ? { ...npmEnvironment, npm_config_strict_allow_scripts: 'true' }
      : npmEnvironment;
    const npmRun = (project, args) => execFileSync(command, [...cli, ...args],
      { cwd: project, timeout: 300000, env: environment, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    const installIn = (project, tarball) => {
      fs.mkdirSync(project);
      fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
      npmRun(project, ['install', '--ignore-scripts', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error', tarball]);
      return path.join(project, 'node_modules', 'idbridge');
    };
    const work = fs.mkdtempSync(path.join(npmState, `npm-${npm.version}-`));
    assert.equal(npmRun(work, ['--version']).trim(), npm.version);

    const withPrebuild = installIn(path.join(work, 'prebuilt'), packWithPrebuild());
    assert.ok(!fs.existsSync(path.join(withPrebuild, 'build')));
    for (const [how, args] of Object.entries(loadBothWays)) {
      assert.equal(output(runNode(path.dirname(path.dirname(withPrebuild)), args, { IDBRIDGE_PREBUILD: withPrebuild })), 'true', how);
    }

    const project = path.join(work, 'from-source');
    const installed = installIn(project, pack(packageSource, work));
    const missing = runNode(project, loadBothWays.require, { IDBRIDGE_PREBUILD: installed });
    assert.notEqual(missing.status, 0);
    assert.match(missing.stderr, new RegExp(`No native build was found for platform=${process.platform} arch=${process.arch}`));
    const said = new RegExp(`npm ${npm.version.split('.')[0]}:\\s+(.*)`).exec(missing.stderr);
    assert.ok(said, `the failure names the commands for npm ${npm.version}: ${missing.stderr}`);
    for (const step of said[1].split('&&').map((s) => s.trim().split(/\s+/))) {
      assert.equal(step[0], 'npm', step.join(' '));
      npmRun(project, step.slice(1));
    }
    assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'idbridge.node')), 'the commands built the addon');
    for (const [how, args] of Object.entries(loadBothWays)) {
      assert.equal(output(runNode(project, args, { IDBRIDGE_PREBUILD: installed })), 'true', how);
    }
    // Built off macOS, it is the stand-in, which the test kit drives.
    assert.equal(output(runNode(project, ['-e', `
      const kit = require('idbridge/testing').loadStandIn();
      const window = kit.createWindowHandle();
      kit.nextAnswer({ kind: 'success', user: 'u', idToken: 't', code: 'c' });
      kit.signIn(window).then((credential) => console.log(credential.user, kit.addonPath.startsWith(${JSON.stringify(installed)})));`])),
    'u true');
  });
}

test('installed by cmake --install, the package loads both ways', () => {
  withTemporaryFolder('idbridge-prefix-', (prefix) => {
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
    // A host project that links the installed package in, as `npm link` would.
    fs.mkdirSync(path.join(prefix, 'node_modules'));
    fs.symlinkSync(path.join(prefix, 'lib', 'node_modules', 'idbridge'), path.join(prefix, 'node_modules', 'idbridge'));
    for (const [how, args] of Object.entries(loadBothWays)) {
      assert.equal(output(runNode(prefix, args)), String(process.platform === 'darwin'), how);
    }
  });
});
