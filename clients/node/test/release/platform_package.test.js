'use strict';
// This machine's binary package, made from the portable release by the pack
// script and packed with the client by the release command, installed from the
// release's folder into a new project offline, and used with nothing else: no
// murmurline on the PATH, no library path, no variable.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { testModel, node, transcribe, writeWav } = require('../helpers');
const { isolatedNpmEnvironment, cacheDependencies } = require('../../../../tools/node/isolated_npm');
const { isSystemLibrary } = require('../../scripts/system_libraries');

const releaseBuild = process.env.RELEASE_BUILD_DIR;
const clientRoot = path.join(__dirname, '..', '..');
const packageName = `@murmurline/${process.platform}-${process.arch}`;
const model = testModel('hello.bin', [' Hello', ' world.']);
// What a user's machine is sure to have: the C library and its loader, the C++ runtime.

const packRelease = path.join(clientRoot, '..', '..', 'scripts', 'pack_release.sh');

let work;
let platformTarball;
let release;
let releaseOutput;
let project;
let installed;
// The environment of a user's shell with nothing of ours in it.
let userEnvironment;

// The release as a maintainer packs it (this machine's binary package, the
// client, idbridge: checked), installed from its folder into a new project offline.
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'platform-package-'));
  const npmEnvironment = isolatedNpmEnvironment(work);
  cacheDependencies(npmEnvironment, clientRoot);
  const prefix = path.join(work, 'prefix');
  execFileSync('cmake', ['--install', releaseBuild, '--prefix', prefix], { stdio: 'ignore' });
  const given = path.join(work, 'given');
  platformTarball = execFileSync(process.execPath, [path.join(clientRoot, 'scripts', 'pack_platform.js'), prefix, given],
    { encoding: 'utf8', env: npmEnvironment }).trim();
  release = path.join(work, 'release');
  releaseOutput = execFileSync(packRelease, [release, '--without-darwin-prebuild', '--platform-packages', given],
    { encoding: 'utf8', env: npmEnvironment, timeout: 300000 });
  const version = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8')).version;
  project = path.join(work, 'host-app');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error',
    path.join(release, `murmurline-client-${version}.tgz`), path.join(release, path.basename(platformTarball))],
  { cwd: project, env: npmEnvironment });
  installed = path.join(project, 'node_modules', packageName);
  userEnvironment = { HOME: work, PATH: `${path.dirname(process.execPath)}:/usr/bin:/bin`, npm_config_cache: npmEnvironment.npm_config_cache };
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// Runs `file` with `args` in the user's environment only.
function runClean(file, args, options = {}) {
  return spawnSync(file, args, { cwd: project, env: userEnvironment, encoding: 'utf8', timeout: 300000, ...options });
}

test('the package holds the program, every CPU variant and the libraries a machine may lack, with notices', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  const client = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8'));
  assert.deepEqual([manifest.os, manifest.cpu], [[process.platform], [process.arch]]);
  // npm installs it only where the program can start: not on a musl Linux.
  assert.deepEqual(manifest.libc, ['glibc']);
  assert.equal(client.optionalDependencies[packageName], manifest.version, 'the client asks for this version');
  const files = manifest.murmurline.files;
  assert.ok(files.includes('bin/murmurline'));
  assert.ok(files.filter((f) => /^bin\/libggml-cpu-.*\.so$/.test(f)).length >= 2, files.join(' '));
  for (const library of ['libwhisper.so.1', 'libggml.so.0', 'libggml-base.so.0', 'libgomp.so.1']) {
    assert.ok(files.includes(`lib/${library}`), library);
  }
  for (const file of files) assert.ok(fs.existsSync(path.join(installed, file)), file);
  for (const notice of ['README.md', 'LICENSE', 'THIRD_PARTY_NOTICES']) assert.ok(fs.existsSync(path.join(installed, notice)), notice);
  assert.match(fs.readFileSync(path.join(installed, 'THIRD_PARTY_NOTICES'), 'utf8'), /libgomp\.so\.1, from Debian's libgomp1/);
  for (const notice of ['README.md', 'LICENSE']) {
    assert.ok(fs.existsSync(path.join(project, 'node_modules', 'murmurline-client', notice)), `client ${notice}`);
  }
});

test('ldd: every library resolves inside the package but the C library, the C++ runtime and the loader', () => {
  const outside = [];
  for (const file of JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8')).murmurline.files) {
    const listing = runClean('ldd', [path.join(installed, file)]).stdout;
    for (const line of listing.split('\n')) {
      const match = /^\s*(\S+)\s+=>\s+(\S+)/.exec(line);
      if (!match) continue;
      const [, name, found] = match;
      if (found === 'not' || !(found.startsWith(installed + path.sep) || isSystemLibrary('linux', name))) {
        outside.push(`${file}: ${line.trim()}`);
      }
    }
  }
  assert.deepEqual(outside, []);
});

// The shared recording of real speech, where the checkout has shared/ beside it.
const speech = path.join(clientRoot, '..', '..', '..', 'shared', 'fixtures', 'speech-11s.wav');

test('npx murmurline-captions transcribes a recording with the installed package alone', (t) => {
  const recording = path.join(work, 'recording.wav');
  writeWav(recording, { seconds: 2.5 });
  // The window's cadence, which the times below expect.
  const window = ['--commit', 'window'];
  const captions = runClean('npx', ['--offline', 'murmurline-captions', recording, '-m', model, ...window, '--step', '1000',
    '--length', '3000']);
  assert.equal(captions.status, 0, captions.stderr);
  assert.match(captions.stdout, /^\[00:00\.00 --> 00:0\d\.\d\d\] Hello world\.$/m);
  if (!fs.existsSync(speech)) {
    t.diagnostic(`no ${speech}: the recording of real speech was not transcribed`);
    return;
  }
  const real = runClean('npx', ['--offline', 'murmurline-captions', speech, '-m', model, ...window, '--step', '2000',
    '--length', '6000']);
  assert.equal(real.status, 0, real.stderr);
  // The generated model's words, to the recording's end (11 s; the last step is completed with silence).
  assert.match(real.stdout, /^\[00:0\d\.\d\d --> 00:1[1-2]\.\d\d\] Hello world\.$/m, real.stdout);
});

test('a missing piece fails before the start, naming the file; without a CPU variant the program says so', () => {
  const piece = path.join(installed, 'lib', 'libggml-base.so.0');
  fs.renameSync(piece, `${piece}.aside`);
  try {
    const run = runClean(process.execPath, ['-e', transcribe(model, "const { startMurmurline } = require('murmurline-client');")]);
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /murmurline could not start: its package @murmurline\/linux-x64 at .* is incomplete, missing lib\/libggml-base\.so\.0/);
  } finally {
    fs.renameSync(`${piece}.aside`, piece);
  }
  // The program itself, with none of its variants beside it: a start-up failure, not an abort.
  const bare = path.join(work, 'bare');
  fs.mkdirSync(path.join(bare, 'bin'), { recursive: true });
  fs.cpSync(path.join(installed, 'lib'), path.join(bare, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(installed, 'bin', 'murmurline'), path.join(bare, 'bin', 'murmurline'));
  fs.chmodSync(path.join(bare, 'bin', 'murmurline'), 0o755);
  const program = runClean(path.join(bare, 'bin', 'murmurline'), ['-m', model], { input: '' });
  assert.equal(program.signal, null);
  assert.equal(program.status, 2, program.stderr);
  assert.match(program.stderr, /error: no CPU backend: no libggml-cpu library in '.*bare\/bin' loads on this machine/);
});

test('inside a packaged app, the program is run from app.asar.unpacked', () => {
  // A packager's layout: the archive holds the JavaScript; the binary package's
  // files are only in the unpacked folder beside it.
  const resources = path.join(work, 'app', 'resources');
  const archive = path.join(resources, 'app.asar', 'node_modules');
  fs.cpSync(path.join(project, 'node_modules'), archive, { recursive: true });
  fs.cpSync(installed, path.join(resources, 'app.asar.unpacked', 'node_modules', packageName), { recursive: true });
  for (const folder of ['bin', 'lib']) fs.rmSync(path.join(archive, packageName, folder), { recursive: true });
  const client = path.join(archive, 'murmurline-client');
  assert.equal(node(transcribe(model, `const { startMurmurline } = require(${JSON.stringify(client)});`),
    { cwd: resources, env: { ...userEnvironment, MURMURLINE: '' } }), 'partial final');
});

test('the release command packed the client, idbridge, the model and this package and checked them; it refuses no macOS prebuild', () => {
  assert.match(releaseOutput, /idbridge packed WITHOUT the macOS prebuild/);
  assert.match(releaseOutput, /release check passed: 4 packages at version \d+\.\d+\.\d+/);
  const version = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8')).version;
  assert.deepEqual(fs.readdirSync(release).sort(), [path.basename(platformTarball), `idbridge-${version}.tgz`,
    `murmurline-client-${version}.tgz`, `murmurline-model-spoken-words-${version}.tgz`].sort());

  const refused = spawnSync(packRelease, [path.join(work, 'refused'), '--platform-packages', path.dirname(platformTarball)],
    { encoding: 'utf8' });
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /no macOS prebuild of idbridge .*pass --without-darwin-prebuild for a local build/);
  assert.ok(!fs.existsSync(path.join(work, 'refused')), 'nothing is packed when it refuses');
});
