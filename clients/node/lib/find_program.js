'use strict';
// Where the murmurline program is.
const fs = require('node:fs');
const path = require('node:path');
const { findPlatformPackage, unpackedPath } = require('./platform_package');

/** Where a program of this name would be on the PATH, in the order they are searched. */
function pathCandidates(name) {
  return (process.env.PATH || '').split(path.delimiter).filter(Boolean).map((dir) => path.join(dir, name));
}

/** Whether `file` is a program this process may run (a file, not a folder). */
function isProgram(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/** The places findExecutable looks when no `executable` is given, in its order, as a user reads them. */
const SEARCH_ORDER = Object.freeze(['$MURMURLINE', 'this machine\'s binary package @murmurline/<os>-<cpu>',
  'the installed program beside this package', 'murmurline on the PATH']);

/**
 * Where murmurline is, in this order: the `executable` option, the MURMURLINE
 * environment variable, this machine's binary package (@murmurline/<os>-<cpu>),
 * the installed layout (this package in PREFIX/lib/node_modules, the program in
 * PREFIX/bin), then the PATH. Inside a packaged app's archive, the unpacked
 * copy beside it. Gives the program's path, or null and every place it looked;
 * `incomplete` when the binary package lacks some of its files.
 */
function findExecutable(explicit) {
  if (explicit) return { found: explicit, looked: [explicit] };
  const looked = [];
  const accept = (candidate) => {
    looked.push(candidate);
    return isProgram(candidate);
  };
  if (process.env.MURMURLINE && accept(process.env.MURMURLINE)) return { found: process.env.MURMURLINE, looked };
  const own = findPlatformPackage();
  if (own && own.missing.length > 0) return { found: null, looked, incomplete: own };
  if (own && accept(own.program)) return { found: own.program, looked };
  const installed = unpackedPath(path.join(__dirname, '..', '..', '..', '..', 'bin', 'murmurline'));
  for (const candidate of [installed, ...pathCandidates('murmurline')]) {
    if (accept(candidate)) return { found: candidate, looked };
  }
  return { found: null, looked };
}

module.exports = { findExecutable, pathCandidates, isProgram, SEARCH_ORDER };
