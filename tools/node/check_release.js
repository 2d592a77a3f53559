#!/usr/bin/env node
'use strict';
// Checks the tarballs of a release before anyone publishes them: each one as
// the registry would take it and a user would get it, and all of them
// together (one version, the client asking for exactly the binary packages'
// version).
//
//   check_release.js [--without-darwin-prebuild] TARBALL...
//
// Prints what it checked; exits 1 with every problem listed.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { isolatedNpmEnvironment } = require('./isolated_npm');

const CLIENT = 'murmurline-client';
const IDBRIDGE = 'idbridge';
const BINARY_PACKAGE = /^@murmurline\/(darwin|linux)-(x64|arm64)$/;
const MODEL_PACKAGE = /^@murmurline\/model-[a-z0-9-]+$/;
const DARWIN_PREBUILD = 'prebuilds/darwin-x64+arm64/idbridge.napi.node';
// A manifest is small; anything larger is not one of ours.
const MAX_MANIFEST_BYTES = 1 << 20;

/** The tarball's files, relative to its package folder. */
function tarballFiles(tarball) {
  return execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8', maxBuffer: 64 << 20 })
    .split('\n').filter((line) => line && !line.endsWith('/')).map((line) => line.replace(/^package\//, ''));
}

function tarballManifest(tarball) {
  const text = execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8', maxBuffer: MAX_MANIFEST_BYTES });
  return JSON.parse(text);
}

/** Every file path a manifest names: main, types, bin, exports (patterns left out). */
function namedFiles(manifest) {
  const named = [];
  const add = (value) => {
    if (typeof value === 'string') {
      if (!value.includes('*')) named.push(path.posix.normalize(value));
    } else if (value && typeof value === 'object') {
      Object.values(value).forEach(add);
    }
  };
  add(manifest.main);
  add(manifest.types);
  add(manifest.bin);
  add(manifest.exports);
  if (manifest.murmurline) add(manifest.murmurline.files);
  if (manifest.murmurline) add(manifest.murmurline.model);
  return [...new Set(named)];
}

// Folders of a package that a README may send a reader to.
const README_PATH = /^(lib|examples|prebuilds|scripts|src|test|tests|benchmarks|docs)\/[\w.+/-]*$/;

/** The package paths its README names: in code spans and as link or image targets. */
function readmePaths(text) {
  const candidates = [...text.matchAll(/`([^`\s]+)`/g), ...text.matchAll(/\]\(([^)\s]+)\)/g)].map((m) => m[1]);
  return [...new Set(candidates.filter((c) => README_PATH.test(c)))];
}

// The text of one file of the tarball.
function tarballText(tarball, file) {
  return execFileSync('tar', ['-xzOf', tarball, `package/${file}`], { encoding: 'utf8', maxBuffer: MAX_MANIFEST_BYTES });
}

function tarballReadme(tarball, files) {
  const readme = files.find((f) => /^readme(\.md)?$/i.test(f));
  return readme ? tarballText(tarball, readme) : '';
}

/** Problems of one tarball on its own. */
function checkTarball(tarball, manifest, files, { withoutDarwinPrebuild }) {
  const problems = [];
  const has = new Set(files);
  const say = (text) => problems.push(`${manifest.name} (${path.basename(tarball)}): ${text}`);
  if (!files.some((f) => /^readme(\.md)?$/i.test(f))) say('no README');
  if (!files.some((f) => /^licen[cs]e(\.md|\.txt)?$/i.test(f))) say('no LICENSE');
  if (manifest.private !== undefined) say(`"private": ${JSON.stringify(manifest.private)} (npm refuses to publish it)`);
  if (manifest.name.startsWith('@') && (!manifest.publishConfig || manifest.publishConfig.access !== 'public')) {
    say('a scoped package without publishConfig.access "public"');
  }
  if (typeof manifest.license !== 'string' || manifest.license === 'UNLICENSED') say('no licence in package.json');
  else if (manifest.license !== 'MIT') say(`the licence is ${manifest.license}, not MIT`);
  const licence = files.find((f) => /^licen[cs]e(\.md|\.txt)?$/i.test(f));
  if (licence && !tarballText(tarball, licence).startsWith('MIT License\n')) say(`${licence} is not the MIT licence`);
  for (const file of namedFiles(manifest)) {
    if (!has.has(file)) say(`package.json names ${file}, which is not in the tarball`);
  }
  for (const named of readmePaths(tarballReadme(tarball, files))) {
    if (withoutDarwinPrebuild && named.startsWith('prebuilds/')) continue;
    if (!files.some((f) => f === named || f.startsWith(named.endsWith('/') ? named : `${named}/`))) {
      say(`the README names ${named}, which is not in the tarball`);
    }
  }
  if (BINARY_PACKAGE.test(manifest.name)) {
    const [, platform, cpu] = BINARY_PACKAGE.exec(manifest.name);
    if (JSON.stringify(manifest.os) !== JSON.stringify([platform]) || JSON.stringify(manifest.cpu) !== JSON.stringify([cpu])) {
      say(`os and cpu are ${JSON.stringify(manifest.os)} and ${JSON.stringify(manifest.cpu)}, not ["${platform}"] and ["${cpu}"]`);
    }
    if (platform === 'linux' && JSON.stringify(manifest.libc) !== '["glibc"]') {
      say(`libc is ${JSON.stringify(manifest.libc)}, not ["glibc"]: npm would install it on a musl machine, where it cannot start`);
    }
    if (!has.has('THIRD_PARTY_NOTICES')) say('no THIRD_PARTY_NOTICES for the libraries it carries');
  } else if (manifest.name === IDBRIDGE) {
    if (!withoutDarwinPrebuild && !has.has(DARWIN_PREBUILD)) {
      say(`no macOS prebuild (${DARWIN_PREBUILD}): build it on a Mac, or pass --without-darwin-prebuild for a local build`);
    }
    if (files.some((f) => f.startsWith('prebuilds/')) && !has.has('prebuilds/THIRD_PARTY_NOTICES')) {
      say('prebuilt binaries without prebuilds/THIRD_PARTY_NOTICES');
    }
  } else if (MODEL_PACKAGE.test(manifest.name)) {
    const model = manifest.murmurline && manifest.murmurline.model;
    if (typeof model !== 'string' || !/^[0-9a-f]{64}$/.test(manifest.murmurline.sha256 || '')) {
      say('no murmurline.model and sha256 naming the model it holds');
    }
  } else if (manifest.name !== CLIENT) {
    say(`${manifest.name} is not a package of this release`);
  }
  return problems;
}

/** Problems of the release as a whole: one version everywhere, the client's wants met. */
function checkLockstep(packages) {
  const problems = [];
  const versions = new Set(packages.map((p) => p.manifest.version));
  if (versions.size > 1) {
    problems.push(`versions differ: ${packages.map((p) => `${p.manifest.name}@${p.manifest.version}`).join(', ')}`);
  }
  const client = packages.find((p) => p.manifest.name === CLIENT);
  if (!client) problems.push(`no ${CLIENT} among the tarballs`);
  if (!packages.some((p) => p.manifest.name === IDBRIDGE)) problems.push(`no ${IDBRIDGE} among the tarballs`);
  if (client) {
    const wanted = client.manifest.optionalDependencies || {};
    for (const [name, version] of Object.entries(wanted)) {
      if (!BINARY_PACKAGE.test(name)) problems.push(`${CLIENT} has an optional dependency outside the scope: ${name}`);
      if (version !== client.manifest.version) problems.push(`${CLIENT} asks for ${name}@${version}, not its own version ${client.manifest.version}`);
    }
    for (const p of packages) {
      if (BINARY_PACKAGE.test(p.manifest.name) && !(p.manifest.name in wanted)) {
        problems.push(`${CLIENT} does not list ${p.manifest.name}`);
      }
    }
  }
  return problems;
}

/** npm's own check of what it would publish (it asks the registry, as a publish would). */
function publishDryRun(tarball, npmEnvironment) {
  const result = spawnSync('npm', ['publish', '--dry-run', '--loglevel=error', tarball],
    { encoding: 'utf8', env: npmEnvironment, cwd: path.dirname(tarball), timeout: 120000 });
  if (result.status === 0) return [];
  const said = `${result.stderr}`.split('\n').filter((line) => /npm (error|ERR!)/.test(line) && !/complete log/.test(line));
  return [`${path.basename(tarball)}: npm publish --dry-run failed: ${said.join(' ').trim() || `status ${result.status}`}`];
}

/** Checks `tarballs`; gives { packages, problems, notes }. */
function checkRelease(tarballs, { withoutDarwinPrebuild = false, dryRun = true } = {}) {
  const problems = [];
  const notes = [];
  const packages = [];
  for (const tarball of tarballs) {
    let manifest;
    let files;
    try {
      files = tarballFiles(tarball);
      manifest = tarballManifest(tarball);
    } catch (error) {
      problems.push(`${path.basename(tarball)}: not a package tarball (${error.message.split('\n')[0]})`);
      continue;
    }
    packages.push({ tarball, manifest, files });
    problems.push(...checkTarball(tarball, manifest, files, { withoutDarwinPrebuild }));
    if (manifest.name === IDBRIDGE && withoutDarwinPrebuild && !files.includes(DARWIN_PREBUILD)) {
      notes.push(`${manifest.name} (${path.basename(tarball)}) has no macOS prebuild: a local build, not one to publish`);
    }
  }
  problems.push(...checkLockstep(packages));
  if (dryRun && packages.length > 0) {
    const npmState = fs.mkdtempSync(path.join(os.tmpdir(), 'release-check-npm-'));
    try {
      const npmEnvironment = isolatedNpmEnvironment(npmState);
      for (const { tarball } of packages) problems.push(...publishDryRun(path.resolve(tarball), npmEnvironment));
    } finally {
      fs.rmSync(npmState, { recursive: true, force: true });
    }
  }
  return { packages, problems, notes };
}

function main() {
  const args = process.argv.slice(2);
  const withoutDarwinPrebuild = args.includes('--without-darwin-prebuild');
  const tarballs = args.filter((a) => a !== '--without-darwin-prebuild');
  if (tarballs.length === 0 || tarballs.some((t) => t.startsWith('-'))) {
    process.stderr.write('usage: check_release.js [--without-darwin-prebuild] TARBALL...\n');
    process.exit(1);
  }
  const { packages, problems, notes } = checkRelease(tarballs, { withoutDarwinPrebuild });
  for (const { manifest, files } of packages) {
    process.stdout.write(`checked ${manifest.name}@${manifest.version} (${files.length} files)\n`);
  }
  for (const note of notes) process.stdout.write(`note: ${note}\n`);
  if (problems.length > 0) {
    for (const problem of problems) process.stderr.write(`release check: ${problem}\n`);
    process.exit(1);
  }
  process.stdout.write(`release check passed: ${packages.length} packages at version ${packages[0].manifest.version}\n`);
}

if (require.main === module) main();

module.exports = { checkRelease };
