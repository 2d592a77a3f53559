'use strict';
// npm of a pinned version, fetched from the registry and checked against its
// pinned digest before it runs, for the tests that install our packages as
// users of another npm would.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// The registry's own integrity of each release we test with.
const PINNED_NPM = {
  '10.9.11': 'sha512-PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA==',
  '11.19.1': 'sha512-ztsxKxt/kkIaAs+2i0GU6I+DRmUdrNasxTZKJe9TCdSjKxlhah/4r/hl5ygMD6XAg1qZ9c2TNomR4qgOydp10g==',
};

/**
 * Fetches npm `version` into `folder` (with the npm of `environment`) and gives
 * the command that runs it: [node, npm-cli.js]. Throws if the tarball's digest
 * is not the pinned one.
 */
function pinnedNpm(version, folder, environment) {
  const integrity = PINNED_NPM[version];
  if (!integrity) throw new Error(`npm ${version} is not pinned`);
  fs.mkdirSync(folder, { recursive: true });
  const name = execFileSync('npm', ['pack', '--silent', '--pack-destination', folder, `npm@${version}`],
    { encoding: 'utf8', env: environment }).trim().split('\n').pop();
  const tarball = path.join(folder, name);
  const actual = `sha512-${crypto.createHash('sha512').update(fs.readFileSync(tarball)).digest('base64')}`;
  if (actual !== integrity) throw new Error(`npm ${version}: the tarball's digest is ${actual}, not the pinned ${integrity}`);
  const unpacked = path.join(folder, `npm-${version}`);
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', tarball, '-C', unpacked, '--strip-components=1']);
  return [process.execPath, path.join(unpacked, 'bin', 'npm-cli.js')];
}

/** The version of the npm on the PATH. */
function checkoutNpmVersion(environment) {
  return execFileSync('npm', ['--version'], { encoding: 'utf8', env: environment }).trim();
}

module.exports = { pinnedNpm, checkoutNpmVersion, PINNED_NPM };
