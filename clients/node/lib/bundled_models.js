'use strict';
// Models that come as npm packages of their own (@murmurline/model-NAME), for
// machines that must not download: a host's CI, an offline install. The
// digest is pinned here, not taken from the package.
const fs = require('node:fs');
const path = require('node:path');
const { unpackedPath } = require('./platform_package');

const BUNDLED_MODELS = Object.freeze({
  // models/spoken-words.bin: sixteen English words (see models/README.md).
  'spoken-words': Object.freeze({
    package: '@murmurline/model-spoken-words', file: 'spoken-words.bin',
    sha256: '7bcdecb1b766fcab03f6018827e98e832245c0463338906732f43df267568eb2', size: 16905146,
    languages: Object.freeze(['en']),
  }),
});

/**
 * Where the installed package of `name` holds its model, found from this
 * package as Node finds a dependency (in a packaged app, the unpacked copy
 * beside its archive); null when the package is not installed.
 */
function findBundledModel(name) {
  const entry = BUNDLED_MODELS[name];
  let manifest;
  try {
    manifest = require.resolve(`${entry.package}/package.json`);
  } catch {
    return null;
  }
  const root = unpackedPath(path.dirname(manifest));
  const file = path.join(root, entry.file);
  return { entry, file, exists: fs.existsSync(file) };
}

module.exports = { BUNDLED_MODELS, findBundledModel };
