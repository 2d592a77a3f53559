'use strict';
// The release check against small packages with one fault each, and against
// the checkout's own client and idbridge as npm packs them.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { checkRelease } = require('../node/check_release');
const { isolatedNpmEnvironment } = require('../node/isolated_npm');

const root = path.join(__dirname, '..', '..');
const VERSION = '1.2.3';
const DARWIN_PREBUILD = 'prebuilds/darwin-x64+arm64/idbridge.napi.node';

let work;
let npmEnvironment;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'release-check-'));
  npmEnvironment = isolatedNpmEnvironment(work);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A release as it should be: the four kinds of package with their files.
function goodRelease() {
  return {
    client: {
      manifest: {
        name: 'murmurline-client', version: VERSION, license: 'MIT', main: 'lib/index.js',
        types: 'lib/index.d.ts', bin: { 'murmurline-captions': 'bin/captions.js' },
        exports: { '.': { types: './lib/index.d.ts', require: './lib/index.js' }, './package.json': './package.json' },
        optionalDependencies: { '@murmurline/linux-x64': VERSION },
      },
      files: ['README.md', 'LICENSE', 'lib/index.js', 'lib/index.d.ts', 'bin/captions.js'],
    },
    idbridge: {
      manifest: { name: 'idbridge', version: VERSION, license: 'MIT', main: 'lib/index.js' },
      files: ['README.md', 'LICENSE', 'lib/index.js', DARWIN_PREBUILD, 'prebuilds/THIRD_PARTY_NOTICES'],
    },
    model: {
      manifest: {
        name: '@murmurline/model-spoken-words', version: VERSION, license: 'MIT', files: ['spoken-words.bin'],
        publishConfig: { access: 'public' }, murmurline: { model: 'spoken-words.bin', sha256: 'a'.repeat(64), size: 1 },
      },
      files: ['README.md', 'LICENSE', 'spoken-words.bin'],
    },
    binary: {
      manifest: {
        name: '@murmurline/linux-x64', version: VERSION, license: 'MIT', os: ['linux'], cpu: ['x64'], libc: ['glibc'],
        publishConfig: { access: 'public' }, murmurline: { files: ['bin/murmurline'] },
      },
      files: ['README.md', 'LICENSE', 'THIRD_PARTY_NOTICES', 'bin/murmurline'],
    },
  };
}

let packed = 0;
// Each package of `release` as a tarball laid out as npm packs one; gives their paths.
function pack(release) {
  packed += 1;
  return Object.entries(release).map(([kind, { manifest, files, readme = 'Read me.', licence = 'MIT License\n\nCopyright' }]) => {
    const folder = path.join(work, `${kind}-${packed}`, 'package');
    for (const file of files) {
      fs.mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
      fs.writeFileSync(path.join(folder, file), file === 'README.md' ? readme : file === 'LICENSE' ? licence : 'x');
    }
    fs.writeFileSync(path.join(folder, 'package.json'), JSON.stringify(manifest));
    const tarball = path.join(work, `${kind}-${packed}.tgz`);
    execFileSync('tar', ['-czf', tarball, '-C', path.dirname(folder), 'package']);
    return tarball;
  });
}

test('a sound release passes, npm publish --dry-run included', () => {
  const { problems, packages } = checkRelease(pack(goodRelease()));
  assert.deepEqual(problems, []);
  assert.equal(packages.length, 4);
});

test('each fault is found and named', () => {
  const cases = [
    { fault: 'private', change: (r) => { r.client.manifest.private = true; }, expect: /murmurline-client.*"private": true/ },
    { fault: 'no licence file', change: (r) => { r.idbridge.files = r.idbridge.files.filter((f) => f !== 'LICENSE'); },
      expect: /idbridge.*no LICENSE/ },
    { fault: 'UNLICENSED', change: (r) => { r.idbridge.manifest.license = 'UNLICENSED'; }, expect: /idbridge.*no licence in package.json/ },
    { fault: 'a Linux package without its C library', change: (r) => { delete r.binary.manifest.libc; },
      expect: /linux-x64.*libc is undefined, not \["glibc"\]/ },
    { fault: 'a model package without its model', change: (r) => { r.model.files = r.model.files.filter((f) => f !== 'spoken-words.bin'); },
      expect: /model-spoken-words.*names spoken-words\.bin, which is not in the tarball/ },
    { fault: 'a model package without its digest', change: (r) => { delete r.model.manifest.murmurline.sha256; },
      expect: /model-spoken-words.*no murmurline\.model and sha256/ },
    { fault: 'a licence other than MIT', change: (r) => { r.client.manifest.license = 'SEE LICENSE IN LICENSE'; },
      expect: /murmurline-client.*the licence is SEE LICENSE IN LICENSE, not MIT/ },
    { fault: 'a LICENSE that is not MIT\'s', change: (r) => { r.binary.licence = 'All rights reserved.'; },
      expect: /linux-x64.*LICENSE is not the MIT licence/ },
    { fault: 'no README', change: (r) => { r.binary.files = r.binary.files.filter((f) => f !== 'README.md'); },
      expect: /linux-x64.*no README/ },
    { fault: 'an export without its file', change: (r) => { r.client.files = r.client.files.filter((f) => f !== 'lib/index.d.ts'); },
      expect: /names lib\/index\.d\.ts, which is not in the tarball/ },
    { fault: 'a subpath export without its file', change: (r) => { r.client.manifest.exports['./server'] = { require: './lib/server.js' }; },
      expect: /names lib\/server\.js, which is not in the tarball/ },
    { fault: 'a bin without its file', change: (r) => { r.client.files = r.client.files.filter((f) => f !== 'bin/captions.js'); },
      expect: /names bin\/captions\.js/ },
    { fault: 'a program file missing', change: (r) => { r.binary.files = r.binary.files.filter((f) => f !== 'bin/murmurline'); },
      expect: /names bin\/murmurline/ },
    { fault: 'a binary package of another version', change: (r) => { r.binary.manifest.version = '1.2.4'; },
      expect: /versions differ: .*@murmurline\/linux-x64@1\.2\.4/ },
    { fault: 'the client asking for another version', change: (r) => { r.client.manifest.optionalDependencies['@murmurline/linux-x64'] = '^1.2.3'; },
      expect: /asks for @murmurline\/linux-x64@\^1\.2\.3/ },
    { fault: 'an unscoped binary package name', change: (r) => { r.client.manifest.optionalDependencies['murmurline-linux-x64'] = VERSION; },
      expect: /optional dependency outside the scope: murmurline-linux-x64/ },
    { fault: 'a binary package the client does not list', change: (r) => { r.client.manifest.optionalDependencies = {}; },
      expect: /does not list @murmurline\/linux-x64/ },
    { fault: 'a binary package for the wrong cpu', change: (r) => { r.binary.manifest.cpu = ['arm64']; }, expect: /os and cpu are/ },
    { fault: 'a scoped package published restricted', change: (r) => { delete r.binary.manifest.publishConfig; },
      expect: /publishConfig\.access "public"/ },
    { fault: 'no notices for what the program carries', change: (r) => { r.binary.files = r.binary.files.filter((f) => f !== 'THIRD_PARTY_NOTICES'); },
      expect: /no THIRD_PARTY_NOTICES/ },
    { fault: 'a README that names a file the package lacks', change: (r) => { r.client.readme = 'see `test/server.test.js`'; },
      expect: /the README names test\/server\.test\.js, which is not in the tarball/ },
    { fault: 'a README image the package lacks', change: (r) => { r.client.readme = '![demo](examples/shot.png)'; },
      expect: /the README names examples\/shot\.png/ },
    { fault: 'no macOS prebuild', change: (r) => { r.idbridge.files = ['README.md', 'LICENSE', 'lib/index.js']; },
      expect: /no macOS prebuild .*--without-darwin-prebuild/ },
    { fault: 'a prebuild without its notices', change: (r) => { r.idbridge.files = r.idbridge.files.filter((f) => !f.endsWith('NOTICES')); },
      expect: /prebuilds\/THIRD_PARTY_NOTICES/ },
  ];
  for (const { fault, change, expect } of cases) {
    const release = goodRelease();
    change(release);
    const { problems } = checkRelease(pack(release), { dryRun: false });
    assert.ok(problems.some((p) => expect.test(p)), `${fault}: ${JSON.stringify(problems)}`);
  }
});

test('without the macOS prebuild it passes only when told, and says so', () => {
  const release = goodRelease();
  release.idbridge.files = ['README.md', 'LICENSE', 'lib/index.js'];
  const { problems, notes } = checkRelease(pack(release), { withoutDarwinPrebuild: true, dryRun: false });
  assert.deepEqual(problems, []);
  assert.match(notes.join('\n'), /idbridge \(idbridge-\d+\.tgz\) has no macOS prebuild: a local build/);
});

test("the checkout's client and idbridge, as npm packs them, pass", () => {
  const out = path.join(work, 'checkout');
  fs.mkdirSync(out);
  const tarballs = ['clients/node', 'signin'].map((folder) => path.join(out, execFileSync('npm',
    ['pack', '--silent', '--pack-destination', out, path.join(root, folder)], { encoding: 'utf8', env: npmEnvironment })
    .trim().split('\n').pop()));
  const { problems } = checkRelease(tarballs, { withoutDarwinPrebuild: true });
  // The binary packages are built elsewhere (the release test packs this machine's).
  assert.deepEqual(problems.filter((p) => !/does not list|no @murmurline/.test(p)), []);
});
