'use strict';
// The scripts that fetch pinned packages through the npm client, in a scratch
// copy of the checkout's scripts whose package specs name local tarballs made
// here (npm packs a tarball file as it packs a registry's): a tarball that is
// not the pinned one is never used, a changed patch or pin makes a new tree,
// and a patch that does not apply keeps the tree there was.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync, spawnSync } = require('node:child_process');
const { isolatedNpmEnvironment } = require('../node/isolated_npm');

const root = path.join(__dirname, '..', '..');
let work;
let npmEnvironment;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'fetch-scripts-'));
  npmEnvironment = isolatedNpmEnvironment(work);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

const integrity = (file) => `sha512-${crypto.createHash('sha512').update(fs.readFileSync(file)).digest('base64')}`;

let tarballs = 0;
/** A package tarball at a path of its own holding `files` ({ path: text }), as npm packs one. */
function tarball(files) {
  tarballs += 1;
  const folder = path.join(work, `package-${tarballs}`, 'package');
  for (const [file, text] of Object.entries({ 'package.json': `{"name":"p${tarballs}","version":"1.0.0"}`, ...files })) {
    fs.mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
    fs.writeFileSync(path.join(folder, file), text);
  }
  const file = path.join(work, `p${tarballs}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', path.dirname(folder), 'package']);
  return file;
}

/** A checkout of its own in `work`: the scripts, with `edit` applied to the one named, and the patches given. */
function scratchCheckout(name, script, edit, patches = {}) {
  const checkout = path.join(work, name);
  fs.mkdirSync(path.join(checkout, 'scripts'), { recursive: true });
  fs.mkdirSync(path.join(checkout, 'cmake', 'whisper_patches'), { recursive: true });
  for (const file of ['verified_npm_package.sh', script]) {
    fs.copyFileSync(path.join(root, 'scripts', file), path.join(checkout, 'scripts', file));
  }
  const target = path.join(checkout, 'scripts', script);
  fs.writeFileSync(target, edit(fs.readFileSync(target, 'utf8')));
  fs.chmodSync(target, 0o755);
  for (const [file, text] of Object.entries(patches)) fs.writeFileSync(path.join(checkout, 'cmake', 'whisper_patches', file), text);
  return checkout;
}

const run = (checkout, script) => spawnSync('bash', [path.join(checkout, 'scripts', script)],
  { encoding: 'utf8', env: npmEnvironment, timeout: 60000 });

/** `text` with the line that starts with `start` (once) replaced by `line`. */
function replaceLine(text, start, line) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.startsWith(start));
  assert.ok(at >= 0 && lines.findIndex((l, i) => i > at && l.startsWith(start)) < 0, `one line starts with ${start}`);
  lines[at] = line;
  return lines.join('\n');
}

test('a tarball that is not the pinned one is refused, and nothing of it is printed to use', () => {
  const good = tarball({ 'index.js': 'good' });
  const helper = path.join(root, 'scripts', 'verified_npm_package.sh');
  const fetch = (expected) => spawnSync('bash', ['-c', 'set -euo pipefail; source "$1"; dir=$(mktemp -d -p "$4"); '
    + 'tarball=$(fetch_verified_npm_package "$2" "$3" "$dir"); echo "used $tarball"', 'sh', helper, good, expected, work],
  { encoding: 'utf8', env: npmEnvironment, timeout: 60000 });
  const pinned = fetch(integrity(good));
  assert.equal(pinned.status, 0, pinned.stderr);
  assert.match(pinned.stdout, /^used .*\.tgz$/m);
  const other = fetch(integrity(tarball({ 'index.js': 'tampered' })));
  assert.equal(other.status, 1, other.stdout);
  assert.match(other.stderr, /does not match its pinned integrity/);
  assert.doesNotMatch(other.stdout, /used/, 'a tarball that failed its check was handed on');
});

test('whisper.cpp: a changed patch makes a new tree, a patch that does not apply keeps the one there was', () => {
  const source = tarball({ 'cpp/whisper.cpp/src/whisper.cpp': 'int threads = 4;\n' });
  const patch = (value) => `--- a/src/whisper.cpp\n+++ b/src/whisper.cpp\n@@ -1 +1 @@\n-int threads = 4;\n+int threads = ${value};\n`;
  const edit = (text) => replaceLine(replaceLine(text, 'package=', `package="${source}"`), 'expected=', `expected="${integrity(source)}"`);
  const checkout = scratchCheckout('whisper', 'fetch_whisper.sh', edit, { 'threads.patch': patch('n_threads') });
  const patched = path.join(checkout, 'third_party', 'whisper.cpp', 'src', 'whisper.cpp');
  const fetched = run(checkout, 'fetch_whisper.sh');
  assert.equal(fetched.status, 0, fetched.stderr);
  assert.equal(fs.readFileSync(patched, 'utf8'), 'int threads = n_threads;\n');

  fs.writeFileSync(path.join(checkout, 'cmake', 'whisper_patches', 'threads.patch'), patch('params.n_threads'));
  const again = run(checkout, 'fetch_whisper.sh');
  assert.equal(again.status, 0, again.stderr);
  assert.equal(fs.readFileSync(patched, 'utf8'), 'int threads = params.n_threads;\n', 'the changed patch was not applied');

  fs.writeFileSync(path.join(checkout, 'cmake', 'whisper_patches', 'threads.patch'),
    patch('1').replace('-int threads = 4;', '-int threads = 8;'));
  const refused = run(checkout, 'fetch_whisper.sh');
  assert.equal(refused.status, 1, refused.stdout);
  assert.match(refused.stderr, /threads\.patch does not apply/);
  assert.equal(fs.readFileSync(patched, 'utf8'), 'int threads = params.n_threads;\n', 'an unpatched tree was put in place');
});

test('zig: a changed pin fetches again', () => {
  const compiler = (text) => tarball({ 'bin/zig': text });
  const library = tarball({ 'std/std.zig': 'pub fn main() void {}\n' });
  const pins = (zig) => (text) => text.replace(/declare -A expected=\(\n[^)]*\)/,
    `declare -A expected=(\n  ["${zig}"]="${integrity(zig)}"\n  ["${library}"]="${integrity(library)}"\n)`)
    .replace(/"\$work\/unpacked\/@zigc\/linux-x64@\$version\/bin\/zig"/, `"$work/unpacked/${zig}/bin/zig"`)
    .replace(/"\$work\/unpacked\/@zigc\/lib@\$version"/, `"$work/unpacked/${library}"`);
  const first = compiler('zig one');
  const checkout = scratchCheckout('zig', 'fetch_zig.sh', pins(first));
  const fetched = run(checkout, 'fetch_zig.sh');
  assert.equal(fetched.status, 0, fetched.stderr);
  const zig = path.join(checkout, 'third_party', 'zig', 'zig');
  assert.equal(fs.readFileSync(zig, 'utf8'), 'zig one');

  // The same package file with other contents, and its new pin.
  const second = compiler('zig two');
  fs.renameSync(second, first);
  const script = path.join(checkout, 'scripts', 'fetch_zig.sh');
  fs.copyFileSync(path.join(root, 'scripts', 'fetch_zig.sh'), script);
  fs.writeFileSync(script, pins(first)(fs.readFileSync(script, 'utf8')));
  const again = run(checkout, 'fetch_zig.sh');
  assert.equal(again.status, 0, again.stderr);
  assert.equal(fs.readFileSync(zig, 'utf8'), 'zig two', 'a changed pin did not fetch again');
});
