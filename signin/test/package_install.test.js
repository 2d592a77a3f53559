'use strict';
// The package as a host app gets it: packed, installed into a new project, and
// loaded with require and with import.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { buildDir } = require('./addons');

test('packed and installed in a new project, it loads both ways', () => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'idbridge-install-'));
  try {
    const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', project, path.join(__dirname, '..')],
      { encoding: 'utf8' }).trim().split('\n').pop();
    fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${tarball}`], { cwd: project });
    const run = (args, env = {}) => {
      const result = spawnSync(process.execPath, args, { cwd: project, encoding: 'utf8', env: { ...process.env, ...env } });
      assert.equal(result.status, 0, result.stderr);
      return result.stdout.trim();
    };
    const env = { IDBRIDGE_ADDON: '' };
    assert.equal(run(['-e', "const p = require('idbridge'); console.log(p.isAvailable(), typeof p.signIn, typeof p.SignInError)"], env),
      'false function function');
    assert.equal(run(['--input-type=module', '-e',
      "import { signIn, getCredentialState, isAvailable, signInWithApple, SignInError } from 'idbridge';" +
      'console.log([signIn, getCredentialState, isAvailable, signInWithApple, SignInError].map((f) => typeof f).join());'], env),
    'function,function,function,function,function');
    // An addon chosen on purpose (here the stand-in build) is what the installed package uses.
    assert.equal(run(['--input-type=module', '-e', "import { isAvailable } from 'idbridge'; console.log(isAvailable());"],
      { IDBRIDGE_ADDON: path.join(buildDir, 'idbridge.node') }), 'true');
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});
