'use strict';
// The binary package of this machine (@murmurline/<os>-<cpu>, an optional
// dependency of the client): where its program is, and whether it is whole.
const fs = require('node:fs');
const path = require('node:path');

/**
 * The npm scope of the binary packages. Only its owners can publish a name in
 * it: an unscoped name that nobody registered could be taken by anyone, and
 * npm would install (and the client run) whatever they put there.
 */
const PLATFORM_PACKAGE_SCOPE = '@murmurline';

/** The package that holds murmurline for `platform` and `arch` (process.platform, process.arch). */
function platformPackageName(platform, arch) {
  return `${PLATFORM_PACKAGE_SCOPE}/${platform}-${arch}`;
}

/**
 * A packaged app's archive (Electron's app.asar) can be read but not run from:
 * its packager leaves native files in app.asar.unpacked beside it, at the same
 * place. Gives that place for a path inside the archive, else the path itself.
 */
function unpackedPath(file) {
  const inside = `${path.sep}app.asar${path.sep}`;
  const at = file.indexOf(inside);
  if (at < 0) return file;
  return `${file.slice(0, at)}${path.sep}app.asar.unpacked${path.sep}${file.slice(at + inside.length)}`;
}

/**
 * This machine's binary package as the client finds it: null when it is not
 * installed; else its program and the files of its list that are missing
 * (each of which would make the program fail at start, or abort).
 */
function findPlatformPackage() {
  const name = platformPackageName(process.platform, process.arch);
  let manifestPath;
  try {
    manifestPath = require.resolve(`${name}/package.json`);
  } catch {
    return null;
  }
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const root = unpackedPath(path.dirname(manifestPath));
  const own = manifest.murmurline || {};
  const programFile = own.program || 'bin/murmurline';
  // Names of the package's own list, and only inside its folder.
  const missing = [...new Set([programFile, ...(own.files || [])])].filter((file) => {
    const full = path.join(root, file);
    return !full.startsWith(root + path.sep) || !fs.existsSync(full);
  });
  const program = path.join(root, programFile);
  return { name, root, program, missing };
}

/** This machine as the binary packages name it: platform, arch, and on Linux its C library. */
function thisMachine() {
  const libc = process.platform !== 'linux' ? null
    : process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';
  return { platform: process.platform, arch: process.arch, libc };
}

/**
 * What a user without the program is to do: install this machine's binary
 * package, or, when none of the published ones fits it (another system, a
 * musl Linux), build the program and name it.
 */
function missingPackageAdvice({ platform, arch, libc } = thisMachine()) {
  const name = platformPackageName(platform, arch);
  const published = Object.keys(require('../package.json').optionalDependencies || {});
  if (published.includes(name) && libc !== 'musl') {
    return `${name} is not installed (npm leaves it out with --omit=optional): install it`;
  }
  const machine = `${platform}-${arch}${libc ? ` with ${libc}` : ''}`;
  const fitting = published.map((each) => each.slice(PLATFORM_PACKAGE_SCOPE.length + 1)).join(', ');
  return `no binary package fits this machine (${machine}; there are ${fitting}, Linux with glibc): `
    + 'build murmurline from source and name it with MURMURLINE or the executable option';
}

module.exports = { platformPackageName, unpackedPath, findPlatformPackage, missingPackageAdvice, thisMachine };
