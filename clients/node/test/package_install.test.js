'use strict';
// The client as a host app gets it: packed and installed into a new project,
// or installed with the program by `cmake --install`; loaded with require and
// with import, and running a short transcription.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { murmurline, testModel, node, transcribe } = require('./helpers');
const { isolatedNpmEnvironment, cacheDependencies } = require('../../../tools/node/isolated_npm');

const buildDir = path.resolve(murmurline, '..', '..');
const model = testModel('hello.bin', [' Hello', ' world.']);

test('the spoken-words model\'s package installs offline beside the client, and ensureModel finds it without a download', () => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'model-install-'));
  try {
    const npmEnvironment = isolatedNpmEnvironment(project);
    cacheDependencies(npmEnvironment, path.join(__dirname, '..'));
    const client = execFileSync('npm', ['pack', '--silent', '--pack-destination', project, path.join(__dirname, '..')],
      { encoding: 'utf8', env: npmEnvironment }).trim().split('\n').pop();
    const modelPackage = execFileSync(process.execPath, [path.join(__dirname, '..', 'scripts', 'pack_model.js'), 'spoken-words',
      project], { encoding: 'utf8', env: npmEnvironment }).trim();
    fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${client}`, modelPackage],
      { cwd: project, env: npmEnvironment });
    // No hub to reach: a download would fail.
    const env = { MURMURLINE: murmurline, HF_ENDPOINT: 'http://127.0.0.1:9', MURMURLINE_MODELS: path.join(project, 'cache') };
    const installed = path.join(project, 'node_modules', '@murmurline', 'model-spoken-words', 'spoken-words.bin');
    const run = `const { ensureModel } = require('murmurline-client/models');
      const { startMurmurline } = require('murmurline-client');
      (async () => {
        const model = await ensureModel('spoken-words');
        const run = startMurmurline({ model, step: 1000, length: 3000, startTime: 0 });
        const types = [];
        for (const name of ['ready', 'done']) run.on(name, () => types.push(name));
        await run.ready;
        for (let i = 0; i < 10; i += 1) await run.writeAudio(new Float32Array(1600));
        const { status } = await run.end({ flush: true });
        console.log(model, types.join(' '), status);
      })();`;
    assert.equal(node(run, { cwd: project, env }), `${installed} ready done 0`);
    assert.ok(!fs.existsSync(path.join(project, 'cache')), 'nothing was downloaded or written');

    // A model changed in place is refused, saying what to do; so is a package that is not there.
    const fd = fs.openSync(installed, 'r+');
    fs.writeSync(fd, Buffer.from([0x55]), 0, 1, 1000);
    fs.closeSync(fd);
    const check = "require('murmurline-client/models').ensureModel('spoken-words').then(() => console.log('taken'), (e) => console.log(e.name, e.message));";
    assert.match(node(check, { cwd: project, env }), /^ModelDigestError .*spoken-words\.bin is not the spoken-words model @murmurline\/model-spoken-words should hold: install it again$/);
    fs.rmSync(path.join(project, 'node_modules', '@murmurline', 'model-spoken-words'), { recursive: true });
    assert.equal(node(check, { cwd: project, env }), 'ModelStorageError the spoken-words model comes in the package '
      + '@murmurline/model-spoken-words, which is not installed: npm install @murmurline/model-spoken-words');
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});

test('packed and installed in a new project, it loads both ways and runs the program', () => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'client-install-'));
  try {
    // npm with a cache of its own that holds only the client's one dependency: it installs offline.
    const npmEnvironment = isolatedNpmEnvironment(project);
    cacheDependencies(npmEnvironment, path.join(__dirname, '..'));
    const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', project, path.join(__dirname, '..')],
      { encoding: 'utf8', env: npmEnvironment }).trim().split('\n').pop();
    fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${tarball}`],
      { cwd: project, env: npmEnvironment });
    const env = { MURMURLINE: murmurline };
    assert.equal(node(transcribe(model, "const { startMurmurline } = require('murmurline-client');"), { cwd: project, env }),
      'partial final');
    assert.equal(node("import { startMurmurline, Transcript, MurmurlineError } from 'murmurline-client';" +
      'console.log(typeof startMurmurline, typeof Transcript, typeof MurmurlineError);', { cwd: project, module: true }),
    'function function function');
    for (const file of ['.bin/murmurline-captions', '.bin/murmurline-models', 'murmurline-client/README.md', 'murmurline-client/LICENSE']) {
      assert.ok(fs.existsSync(path.join(project, 'node_modules', file)), file);
    }
    assert.equal(node("import { startBridge } from 'murmurline-client/server'; import { ensureModel } from 'murmurline-client/models';" +
      'console.log(typeof startBridge, typeof ensureModel);', { cwd: project, module: true }), 'function function');
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});

test('installed by cmake --install, it finds the program beside it', () => {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-prefix-'));
  try {
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
    assert.ok(fs.existsSync(path.join(prefix, 'bin', 'murmurline')));
    const client = path.join(prefix, 'lib', 'node_modules', 'murmurline-client');
    // No MURMURLINE and no murmurline on the PATH: only the installed layout can lead to it.
    const env = { MURMURLINE: '', PATH: '/usr/bin:/bin' };
    assert.equal(node(transcribe(model, `const { startMurmurline } = require(${JSON.stringify(client)});`), { cwd: prefix, env }),
      'partial final');
  } finally {
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
