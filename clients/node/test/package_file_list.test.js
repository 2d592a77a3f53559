'use strict';
// The binary package's own file list, as the client checks it before a start:
// only files inside the package count.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformPackageName } = require('../lib/platform_package');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-client-list-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

test('names that lead out of the package are missing, however they are written, even when the file exists there', () => {
  // A project with the client and a binary package of this machine whose list names files around it.
  const modules = path.join(work, 'node_modules');
  const client = path.join(modules, 'murmurline-client');
  fs.cpSync(path.join(__dirname, '..', 'lib'), path.join(client, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(__dirname, '..', 'package.json'), path.join(client, 'package.json'));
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
