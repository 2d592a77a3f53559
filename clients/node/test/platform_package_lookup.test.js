'use strict';
// How the client finds this machine's binary package in a project: by its
// scoped name only, and only the files inside it.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { platformPackageName, missingPackageAdvice, thisMachine } = require('../lib/platform_package');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-client-lookup-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

/** A project folder with a copy of the client in its node_modules; gives the client's folder. */
function projectWithClient(project) {
  const client = path.join(project, 'node_modules', 'murmurline-client');
  fs.cpSync(path.join(__dirname, '..', 'lib'), path.join(client, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(__dirname, '..', 'package.json'), path.join(client, 'package.json'));
  return client;
}

test('the binary packages have scoped names, which the client asks for and nothing else', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.optionalDependencies).sort(),
    ['linux-x64', 'linux-arm64', 'darwin-x64', 'darwin-arm64'].map((p) => `@murmurline/${p}`).sort());
  assert.equal(platformPackageName('linux', 'x64'), '@murmurline/linux-x64');

  // Someone registered the old unscoped name: its program must never run.
  const project = path.join(work, 'squatted');
  const client = projectWithClient(project);
  const marker = path.join(work, 'squatter-ran');
  for (const name of [`murmurline-${process.platform}-${process.arch}`, 'murmurline']) {
    const squatter = path.join(project, 'node_modules', name);
    fs.mkdirSync(path.join(squatter, 'bin'), { recursive: true });
    fs.writeFileSync(path.join(squatter, 'bin', 'murmurline'), `#!/bin/sh
touch '${marker}'
`, { mode: 0o755 });
    fs.writeFileSync(path.join(squatter, 'package.json'), JSON.stringify({ name, version: '0.1.0',
      murmurline: { program: 'bin/murmurline', files: ['bin/murmurline'] } }));
  }
  const script = `const { startMurmurline } = require(${JSON.stringify(client)});
    const run = startMurmurline({ model: 'm.bin' });
    run.exited.then(() => console.log('ran'), (error) => console.log(error.reason));`;
  const result = spawnSync(process.execPath, ['-e', script], { cwd: project, encoding: 'utf8', timeout: 60000,
    env: { PATH: path.join(work, 'no-such-folder'), HOME: work } });
  assert.equal(result.stdout.trim(), 'notStarted', result.stderr);
  assert.equal(fs.existsSync(marker), false, 'the unscoped package\'s program ran');
});

test('names that lead out of the package are missing, however they are written, even when the file exists there', () => {
  // A project with the client and a binary package of this machine whose list names files around it.
  const client = projectWithClient(work);
  const modules = path.join(work, 'node_modules');
  const name = platformPackageName(process.platform, process.arch);
  const root = path.join(modules, name);
  fs.mkdirSync(path.join(root, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(root, 'lib'));
  fs.writeFileSync(path.join(root, 'bin', 'murmurline'), '');
  fs.writeFileSync(path.join(root, 'lib', 'present.so'), '');
  fs.writeFileSync(path.join(modules, 'outside.so'), '');
  fs.writeFileSync(path.join(work, 'far.so'), '');
  const listed = ['bin/murmurline', 'lib/present.so', '../outside.so', 'lib/../../outside.so', '../../far.so',
    path.join(modules, 'outside.so'), '.', 'lib/..'];
  fs.writeFileSync(path.join(root, 'package.json'), JSON.stringify({ name, version: '0.1.0', murmurline: { files: listed } }));

  const { findPlatformPackage } = require(path.join(client, 'lib', 'platform_package.js'));
  const found = findPlatformPackage();
  assert.equal(found.root, root);
  assert.deepEqual(found.missing, ['../outside.so', 'lib/../../outside.so', '../../far.so', path.join(modules, 'outside.so'),
    '.', 'lib/..']);
});

test('without the program, the user is told which package to install, or that none fits the machine', () => {
  const cases = [
    [{ platform: 'linux', arch: 'x64', libc: 'glibc' }, /^@murmurline\/linux-x64 is not installed \(npm leaves it out with --omit=optional\): install it$/],
    [{ platform: 'darwin', arch: 'arm64', libc: null }, /^@murmurline\/darwin-arm64 is not installed/],
    [{ platform: 'linux', arch: 'x64', libc: 'musl' }, /^no binary package fits this machine \(linux-x64 with musl; there are linux-x64, linux-arm64, darwin-arm64, darwin-x64, Linux with glibc\): build murmurline from source/],
    [{ platform: 'win32', arch: 'x64', libc: null }, /^no binary package fits this machine \(win32-x64; /],
    [{ platform: 'linux', arch: 'riscv64', libc: 'glibc' }, /^no binary package fits this machine \(linux-riscv64 with glibc; /],
  ];
  for (const [machine, advice] of cases) assert.match(missingPackageAdvice(machine), advice, JSON.stringify(machine));
  // This machine (Debian, glibc) is one the packages fit.
  assert.deepEqual(thisMachine(), { platform: process.platform, arch: process.arch, libc: 'glibc' });
});
