'use strict';
// The package as a host app gets it: packed, installed into a new project, and
// loaded with require and with import; with a prebuilt binary in the tarball,
// and built from source on install where none fits.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { buildDir } = require('./addons');
const { isolatedNpmEnvironment } = require('../../tools/isolated_npm');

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
function installInNewProject(project, tarball, ...flags) {
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
  execFileSync('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error', ...flags, tarball],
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
    // The server side and the test kit load too (the kit says it has no stand-in build here).
    assert.equal(output(runNode(project, ['-e',
      "const s = require('idbridge/server'); console.log(typeof s.verifyIdentityToken, typeof s.createClientSecret)"])),
    'function function');
    assert.equal(output(runNode(project, ['--input-type=module', '-e',
      "import { loadStandIn } from 'idbridge/testing'; try { loadStandIn(); } catch (e) { console.log(/no stand-in build/.test(e.message)); }"])),
    'true');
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

test('a prebuilt binary for the platform in the tarball is what the installed package loads', () => {
  withTemporaryFolder('idbridge-prebuilt-', (work) => {
    // The release steps: the package's files, a prebuild for this platform, a tarball.
    const staging = path.join(work, 'staging');
    fs.mkdirSync(staging);
    execFileSync('tar', ['-xzf', pack(packageSource, work), '-C', staging, '--strip-components=1']);
    fs.symlinkSync(path.join(packageSource, 'node_modules'), path.join(staging, 'node_modules'));
    execFileSync(process.execPath, [path.join(staging, 'scripts', 'build_addon.js'), 'prebuild'], { timeout: 300000 });
    assert.ok(fs.existsSync(path.join(staging, 'prebuilds', tuple, 'idbridge.napi.node')));
    const tarball = pack(staging, work);
    assert.ok(execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).includes(`package/prebuilds/${tuple}/idbridge.napi.node`));

    const project = path.join(work, 'project');
    fs.mkdirSync(project);
    const installed = installInNewProject(project, tarball);
    assert.ok(!fs.existsSync(path.join(installed, 'build')));
    for (const [how, args] of Object.entries(loadBothWays)) {
      assert.equal(output(runNode(project, args, { IDBRIDGE_PREBUILD: installed })), 'true', how);
    }
    assert.equal(output(runNode(project, ['-e', `console.log(require('node-gyp-build').path(${JSON.stringify(installed)}))`])),
      path.join(installed, 'prebuilds', tuple, 'idbridge.napi.node'));
  });
});

test('installed with --build-from-source, it compiles the addon into the package and loads it', () => {
  withTemporaryFolder('idbridge-from-source-', (project) => {
    const installed = installInNewProject(project, pack(packageSource, project), '--build-from-source');
    assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'idbridge.node')));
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
});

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
